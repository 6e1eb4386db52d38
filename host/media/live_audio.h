// The live front-ends' sound (the window's, and the web page's audio
// worklet): what the simulated cards play, turned into one stereo stream at
// the audio device's rate and handed to the device's callback through a
// lock-free ring. The machine's thread produces and is
// paced by the ring's fill, so the device's clock is the master.
//
// The 8-bit DAC stream (Sound Blaster direct output, port DAC) sounds as the
// hardware does: each byte is held until the next one (zero-order hold);
// the held levels are taken at twice the device rate by their exact area in
// each sample, pass the card's analog output low-pass and its AC coupling,
// and are then band-limited down to the device rate. The GF1's stereo
// frames are band-limited from the card's rate to the device rate. Both
// are placed on the device's timeline by their virtual times.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/media/audio_ring.h"
#include "host/media/dac_voice.h"
#include "pc/device.h"
#include "pc/vga.h"

namespace host {

struct LiveAudioStats {
  uint64_t underruns = 0;        // times the device found the ring empty while sound was due
  uint64_t underrun_frames = 0;  // frames of silence it played then
  uint64_t late_frames = 0;      // frames made after their time had been sent
  uint64_t dropped_frames = 0;   // frames the ring had no room for
  double max_lead_s = 0;         // virtual time ahead of what the device took, at most
  double mean_lead_s = 0;
};

class LiveAudio : public pc::AudioSink {
 public:
  // How far behind the machine's time the mixed stream is closed: room for
  // the resamplers' look-ahead.
  static constexpr double kMixMarginSeconds = 0.004;
  // One frame of the display: the machine delivers its sound per frame.
  static constexpr double kSyncPeriodSeconds = pc::Vga::kFrameSeconds;

  // `device_buffer_frames` is what the device holds beyond the callback.
  LiveAudio(double device_rate_hz, double latency_s, size_t device_buffer_frames);

  // ---- the machine's thread ----
  void OnLevel8(pc::Subticks time, uint8_t level) override;
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override;
  // Mixes everything up to `time` less the margin into the ring.
  void SyncTo(pc::Subticks time);
  // Sleeps while the ring holds more than the next frame may add to within
  // the latency; returns at once after Interrupt().
  void Pace();
  // The machine waits for console input (true) or goes on (false): the
  // ring running dry meanwhile is no underrun.
  void SetWaitingForInput(bool waiting);
  // Any thread: the sound fades out and waits (the machine stands still
  // meanwhile), or fades back in where it was.
  void SetPaused(bool paused);
  // The end of the run: closes the stream at `time` (the kernels' tails
  // included); nothing after it counts as an underrun.
  void Finish(pc::Subticks time);
  // How far ahead of the device the newest sound is now, in seconds.
  double lead_seconds() const;
  size_t ring_fill_frames() const { return ring_.fill_frames(); }

  // ---- any thread ----
  void Interrupt();
  // Read once the machine's thread has ended.
  LiveAudioStats stats() const;
  double device_rate_hz() const { return rate_hz_; }
  // Ring frames that Pace lets the ring hold.
  size_t pace_target_frames() const { return pace_target_frames_; }

  // ---- the device's callback ----
  // Fills `frames` stereo frames.
  void Consume(float* out, size_t frames);
  // From now on the callback fades to silence over a few milliseconds.
  void BeginFadeOut() { fading_.store(true, std::memory_order_release); }
  bool faded_out() const { return faded_.load(std::memory_order_acquire); }

 private:
  void MixDac();
  // Adds `count` frames of `channels` samples for device indices from `index`.
  void AddToMix(uint64_t index, const float* samples, size_t count, int channels);
  void CloseMix(uint64_t end_index);
  void StartCardStream(uint32_t rate_hz, pc::Subticks start_time);
  void DrainCard();
  // Plays out the card's stream and ends it.
  void EndCardStream();

  double rate_hz_;
  double subticks_per_frame_;
  size_t margin_frames_;
  size_t device_buffer_frames_;
  size_t pace_target_frames_;
  AudioRing ring_;

  DacVoice dac_;
  bool dac_used_ = false;
  // The GF1's stream.
  Resampler card_;
  uint32_t card_rate_hz_ = 0;
  pc::Subticks card_next_time_ = 0;  // where the next run should start
  uint64_t card_first_index_ = 0;    // device index of the card resampler's output 0
  std::vector<float> card_in_;
  std::vector<float> card_out_;

  // Mixed frames not yet in the ring: device indices from mix_index_.
  std::vector<float> mix_;
  uint64_t mix_index_ = 0;

  // Pacing and counting.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> armed_{false};
  std::atomic<uint64_t> underruns_{0};
  std::atomic<uint64_t> underrun_frames_{0};
  uint64_t late_frames_ = 0;
  uint64_t dropped_frames_ = 0;
  double max_lead_s_ = 0;
  double lead_sum_s_ = 0;
  uint64_t lead_count_ = 0;

  // Fade-out on the callback's side.
  std::atomic<bool> fading_{false};
  std::atomic<bool> faded_{false};
  float fade_gain_ = 1.0f;
  std::atomic<bool> paused_{false};
  float pause_gain_ = 1.0f;   // the callback's own
  bool in_underrun_ = false;  // the callback's own
};

}  // namespace host
