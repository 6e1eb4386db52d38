// The samples of a render turned into the sound file's sample data: the
// card's own bytes (the Sound Blaster's 8-bit levels) or 16-bit stereo
// frames (the GUS), or a band-limited resampling of either to the asked
// rate, 16-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/media/helper_pool.h"
#include "host/media/resampler.h"
#include "lib/poemplay/capture.h"
#include "lib/poemplay/sample_output.h"

namespace poemplay {

// The Sound Blaster's byte rate: one byte per timer interrupt (16124.08 Hz).
double SoundBlasterRate_hz();

// Frames at `rate_hz` that `frames_in` frames at `source_rate_hz` become.
uint64_t ResampledFrames(uint64_t frames_in, uint32_t rate_hz, double source_rate_hz);

class Encoder : public SampleConsumer {
 public:
  // `level8`: the samples are the Sound Blaster's 8-bit levels, else the
  // GUS's stereo frames. `rate_hz` 0 keeps the card's rate and samples.
  // `helpers`: threads that resample in the background, the input in
  // blocks, each block's output frames in parts, while the render goes on;
  // the same samples with any number.
  Encoder(SampleOutput& out, bool level8, uint32_t rate_hz, unsigned helpers = 0);
  // Waits for the helpers' work under way.
  ~Encoder() override;

  // Sets the resampler up for a source at `source_rate_hz`.
  void Configure(double source_rate_hz);
  void Begin(uint32_t stereo_rate_hz, std::optional<uint64_t> samples) override;
  void TakeLevels(const uint8_t* levels, size_t count) override;
  void TakeFrames(const int16_t* frames, size_t frame_count) override;
  // Plays out the resampler so the file is as long as the input.
  void Finish();

  int channels() const { return level8_ ? 1 : 2; }
  uint16_t bits() const { return rate_hz_ == 0 && level8_ ? 8 : 16; }
  // The file's format (known from Begin on).
  const SoundFormat& format() const { return format_; }
  // Frames handed to the output.
  uint64_t frames_out() const { return frames_out_; }

 private:
  void Resample(const float* in, size_t frame_count);
  // Hands the output on, as far as the input allows (and no further than
  // `limit` frames in all).
  void Drain(uint64_t limit = UINT64_MAX);
  // With helpers: the held input to the resampler and its output frames to
  // the helpers (after the block before is collected); the helpers' block
  // to the output.
  void Hand();
  void Collect();
  // Starts the helpers on `frames` output frames (into block_ and words_).
  void StartBlock(size_t frames);
  // 16-bit samples to the output, little-endian.
  void AppendWords(const int16_t* words, size_t samples);

  SampleOutput& out_;
  bool level8_;
  uint32_t rate_hz_;
  double source_rate_hz_ = 0;
  host::Resampler resampler_;
  std::unique_ptr<host::HelperPool> helpers_;
  // With helpers: input held for the next block, and the output frames of
  // the block under way (0: none).
  std::vector<float> staging_;
  size_t block_frames_ = 0;
  // A block of output, as floats and as the file's 16-bit samples.
  std::vector<float> block_;
  std::vector<int16_t> words_;
  SoundFormat format_;
  uint64_t frames_in_ = 0;
  uint64_t frames_out_ = 0;
};

}  // namespace poemplay
