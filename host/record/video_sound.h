// The sound track of a video recording: what the simulated cards play, as
// one 16-bit stereo stream at a fixed rate whose sample n lies at n / rate
// seconds of virtual time from power-on, so that it lines up with the frames
// by construction. The 8-bit DAC stream sounds as the hardware does (held,
// low-passed, AC-coupled: host::DacVoice); the GF1's frames are band-limited
// to the track's rate. Samples are written to a WAV file as they complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/media/dac_voice.h"
#include "host/media/resampler.h"
#include "host/media/wav_writer.h"
#include "pc/device.h"

namespace host {

class VideoSound : public pc::AudioSink {
 public:
  static constexpr uint32_t kRate_hz = 48000;

  VideoSound();
  // Starts the WAV file at `path` (under a temporary name until Finish).
  Status Open(const std::string& path);
  void OnLevel8(pc::Subticks time, uint8_t level) override;
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override;
  // Writes out what is complete a little before `time`.
  void SyncTo(pc::Subticks time);
  // Closes the track at `time` and puts the WAV file in place.
  Status Finish(pc::Subticks time);
  void Abort();
  // Whether the track is written so far (its failure, if any, at Finish).
  bool ok() const { return failure_.ok(); }
  const Status& failure() const { return failure_; }

  // Track frames that came too late for their place (for tests; 0 normally).
  uint64_t late_frames() const { return late_; }

 private:
  void Mix(uint64_t index, const float* samples, size_t count, int channels);
  void PullDac();
  void StartCard(uint32_t rate_hz, pc::Subticks start_time);
  void PullCard();
  void DrainCard();
  void WriteUpTo(uint64_t index);

  WavWriter wav_;
  bool open_ = false;
  Status failure_;
  DacVoice dac_;
  bool dac_used_ = false;
  Resampler card_;
  uint32_t card_rate_hz_ = 0;
  pc::Subticks card_next_time_ = 0;
  uint64_t card_first_index_ = 0;
  std::vector<float> card_in_;
  std::vector<float> card_out_;
  std::vector<float> mix_;  // stereo frames from index written_ on
  uint64_t written_ = 0;
  uint64_t late_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace host
