// Band-limited sample-rate conversion for the live sound: a Kaiser-windowed
// sinc kernel with its -6 dB point at 0.45 x the lower of the two rates,
// tabulated in many phases and interpolated linearly between them, so any
// ratio works and the output time of every sample is exact to 2^-32 of an
// input frame. Streaming: input is pushed in blocks of any size and output
// is pulled as far as the input allows; the block sizes do not change the
// result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class Resampler {
 public:
  static constexpr int kMaxChannels = 2;
  // -6 dB point of the low-pass, as a fraction of min(source, target) rate.
  static constexpr double kCutoff = 0.45;

  Resampler() = default;

  // Sets the rates and the channel count (1 or 2) and starts afresh: the
  // input before the first pushed frame is silence. `start_position` is
  // where the first output frame lies on the input, in input frames from the
  // first pushed frame (0 or more).
  void Configure(double source_rate_hz, double target_rate_hz, int channels,
                 double start_position = 0.0);

  // Appends `frame_count` interleaved input frames.
  void Push(const float* frames, size_t frame_count);
  // Appends `frame_count` frames of silence (to play out the kernel's tail).
  void PushSilence(size_t frame_count);
  // Writes up to `max_frames` interleaved output frames that the input
  // pushed so far determines; returns how many.
  size_t Pull(float* out, size_t max_frames);

  // Pull in steps, for callers that share the work out: the output frames
  // that the input pushed so far determines; frames first .. first + count
  // - 1 of them written to `out` (any number of calls at once, on any
  // threads, between two calls that change the resampler); and moving on
  // past `count` of them. Pull is the three in turn.
  size_t ready() const;
  void Work(size_t first, size_t count, float* out) const;
  void Advance(size_t count);

  // Input frames that an output frame needs beyond its own position.
  int half_width() const { return half_; }
  int channels() const { return channels_; }
  double source_rate_hz() const { return source_rate_hz_; }
  double target_rate_hz() const { return target_rate_hz_; }
  bool configured() const { return channels_ > 0; }

  // Whether this processor has the wider vectors that the sums are worked
  // out with when it can (the same bits either way); tests compare the two
  // ways by turning them off and on for every resampler.
  static bool HasWideVectors();
  static void UseWideVectors(bool wide);
  // Output frames produced since Configure.
  uint64_t frames_out() const { return frames_out_; }
  // Input frames pushed since Configure.
  uint64_t frames_in() const { return pushed_; }

 private:
  static constexpr int kPhases = 512;
  static constexpr int kZeroCrossings = 26;  // of the sinc, on each side
  static constexpr double kKaiserBeta = 8.6;

  void BuildTable(double cutoff_cycles_per_frame);
  void Compact();

  double source_rate_hz_ = 0;
  double target_rate_hz_ = 0;
  int channels_ = 0;
  int half_ = 0;              // kernel half width in input frames
  int taps_ = 0;              // 2 * half_
  std::vector<float> table_;  // (kPhases + 1) rows of taps_, row p at fraction p / kPhases
  std::vector<float> delta_;  // kPhases rows: row p + 1 less row p
  // Input history per channel: element i is input frame base_ + i, where
  // frame -half_ .. -1 are the silence before the start.
  std::vector<float> history_[kMaxChannels];
  int64_t base_ = 0;
  uint64_t pushed_ = 0;
  // Position of the next output frame on the input, 32.32 fixed point.
  uint64_t position_ = 0;
  uint64_t step_ = 0;
  uint64_t frames_out_ = 0;
};

}  // namespace host
