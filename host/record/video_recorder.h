// A video of the whole run: every frame the VGA scans out, at its virtual
// time, as H.264 (yuv420p) with the sound as AAC in an MP4 file that plays
// in a browser.
//
// The frames are enlarged with sharp pixels to a 4:3 size and encoded by the
// `ffmpeg` program, which takes pictures of one size: each frame goes first
// onto a 1280 x 400 canvas (a mode 13h pixel exactly 4 wide, a text frame's
// 720 columns scaled sharp), whose lines ffmpeg then enlarges to 960. They are fed through a pipe
// from a thread of its own so that the machine is not held up; the sound goes to a WAV file beside
// it. At the end a second ffmpeg run puts both into one file under a temporary name, which is then
// moved onto the asked-for name. ffmpeg is started with an argument list, never through a shell.
// Video frame n shows the picture scanned out at the retrace nearest to n / 70.086 s; sound sample
// k lies at k / 48000 s of virtual time, so picture and sound line up by construction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "host/media/sharp_scaler.h"
#include "host/record/video_sound.h"
#include "pc/device.h"

namespace host {

struct VideoSettings {
  std::string path;
  bool force = false;
  int width = 1280;  // 4:3, both even
  int height = 960;
  int crf = 20;                   // x264's constant rate factor: lower is better and larger
  std::string ffmpeg = "ffmpeg";  // looked up on PATH
  // An encoder that takes no frame for this long is given up as stuck.
  std::chrono::milliseconds stall_limit{20000};
  std::string preset = "superfast";  // x264: speed against size (a paced run: ultrafast)
};

class VideoRecorder : public pc::FrameSink, public pc::AudioSink {
 public:
  explicit VideoRecorder(VideoSettings settings);
  ~VideoRecorder() override;
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  // Checks the output name and starts the encoder. On failure sets `error`
  // and the exit code `code`.
  Status Start();
  bool WantsFrame(pc::Subticks) override { return true; }
  void OnFrame(const pc::Frame& frame) override;
  void OnLevel8(pc::Subticks time, uint8_t level) override { sound_.OnLevel8(time, level); }
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override {
    sound_.OnStereo16(frames, frame_count, rate_hz, end_time);
  }
  // Ends the recording at `last_frame.time` (the end of the run), whose
  // picture fills the video up to there, and puts the file in place.
  // The end, in two steps: the encode and the mux (a signal meanwhile ends
  // them and the recording) ...
  Status Complete(const pc::Frame& last_frame);
  // ... and the file into place.
  Status Commit();
  // Stops ffmpeg and removes everything the recording made.
  void Abort();
  // Called once (on the machine's thread) when the recording fails during
  // the run (ffmpeg stopped taking the picture, the sound track could not
  // be written).
  void SetFailureHandler(std::function<void(const Status&)> handler) {
    on_failure_ = std::move(handler);
  }

  // Video frame whose display period holds virtual time `time` (rounded to
  // the nearest frame start).
  static uint64_t FrameIndexAt(pc::Subticks time);

 private:
  // A picture on its way to ffmpeg, shared by the periods that show it.
  using Picture = std::shared_ptr<const std::vector<uint8_t>>;
  void Queue(const Picture& picture);
  // A canvas that nothing holds any more (or a new, black one).
  std::shared_ptr<std::vector<uint8_t>> NewCanvas();
  // `frame` on a canvas of its own.
  Picture Paint(const pc::Frame& frame);
  void WriterLoop();
  void StopWriter();
  // Waits for the encoder (or the muxer); a signal meanwhile, or `limit`,
  // ends it.
  Status WaitEncoder(pid_t& pid, int& leftover, const char* what,
                     std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  Status Mux();
  // A failure that a full disk or the file size limit explains (ffmpeg's,
  // kToolFailed, or the sound track's own) as the failure to write the
  // recording that it is, with that reason; any other status as it is.
  // While the parts are still there.
  Status NamedWriteFailure(Status status) const;

  VideoSettings settings_;
  std::string parts_dir_;   // hidden folder beside the output for the pieces
  std::string video_part_;  // the encoded picture alone
  std::string sound_part_;  // the sound track
  std::string muxed_part_;  // the finished file before it takes its name
  pid_t encoder_ = -1;
  int encoder_leftover_ = -1;  // handles in Leftovers
  int parts_leftover_ = -1;
  int pipe_fd_ = -1;
  bool started_ = false;
  VideoSound sound_;
  std::function<void(const Status&)> on_failure_;

  uint64_t next_index_ = 0;
  std::vector<uint8_t> last_picture_;  // the frame painted last
  Picture previous_;                   // the canvas of the last frame sent
  SharpScaler text_scaler_;

  // Frames on their way to ffmpeg.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Picture> queue_;
  // Every canvas made; one that only this list holds is painted anew.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> canvases_;
  bool closing_ = false;
  bool broken_ = false;   // ffmpeg stopped reading
  bool stalled_ = false;  // it stopped for too long without ending
  std::jthread writer_;
};

}  // namespace host
