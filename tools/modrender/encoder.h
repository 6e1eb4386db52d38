// The samples of a render turned into the WAV file's sample data: the card's
// own bytes (the Sound Blaster's 8-bit levels) or 16-bit stereo frames (the
// GUS), or a band-limited resampling of either to the asked rate, 16-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/media/resampler.h"
#include "tools/modrender/capture.h"
#include "tools/modrender/output.h"

namespace modrender {

class Encoder : public SampleConsumer {
 public:
  // `level8`: the samples are 8-bit levels (their left value), else stereo
  // frames. `rate_hz` 0 keeps the card's rate and samples.
  Encoder(WavOutput& out, bool level8, uint32_t rate_hz)
      : out_(out), level8_(level8), rate_hz_(rate_hz) {}

  void Take(const CardSample* samples, size_t count) override;
  // Sets the resampler up for a source at `source_rate_hz`.
  void Configure(double source_rate_hz);
  // Plays out the resampler so the file is as long as the input.
  void Finish();

  int channels() const { return level8_ ? 1 : 2; }
  uint16_t bits() const { return rate_hz_ == 0 && level8_ ? 8 : 16; }

 private:
  void PutFrame(int16_t left, int16_t right);
  void Drain(uint64_t limit = UINT64_MAX);

  WavOutput& out_;
  bool level8_;
  uint32_t rate_hz_;
  double source_rate_hz_ = 0;
  host::Resampler resampler_;
  uint64_t frames_in_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace modrender
