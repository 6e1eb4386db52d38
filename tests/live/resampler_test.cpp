// The live sound's rate converter: what passes, what is kept out, and that
// block sizes never show in the output.
#include "host/media/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

std::vector<float> Sine(double frequency_hz, double rate_hz, size_t frames,
                        double amplitude = 0.5) {
  std::vector<float> s(frames);
  for (size_t i = 0; i < frames; ++i) {
    s[i] = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * double(i) / rate_hz));
  }
  return s;
}

std::vector<float> Convert(const std::vector<float>& in, double from_hz, double to_hz,
                           size_t block = 1000) {
  host::Resampler r;
  r.Configure(from_hz, to_hz, 1);
  std::vector<float> out;
  std::vector<float> chunk(8192);
  for (size_t at = 0; at < in.size(); at += block) {
    r.Push(in.data() + at, std::min(block, in.size() - at));
    while (size_t n = r.Pull(chunk.data(), chunk.size()))
      out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  return out;
}

// Amplitude of the component at `frequency_hz` (least-squares fit) and the
// RMS of everything else, over the middle of the signal.
struct Fit {
  double amplitude;
  double residual_rms;
};
Fit FitSine(const std::vector<float>& s, double frequency_hz, double rate_hz) {
  size_t from = s.size() / 4, to = s.size() * 3 / 4;
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < to; ++i) {
    double w = 2.0 * std::numbers::pi * frequency_hz * double(i) / rate_hz;
    double sn = std::sin(w), cs = std::cos(w);
    ss += sn * sn;
    cc += cs * cs;
    sc += sn * cs;
    ys += s[i] * sn;
    yc += s[i] * cs;
  }
  double det = ss * cc - sc * sc;
  double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double residual = 0;
  for (size_t i = from; i < to; ++i) {
    double w = 2.0 * std::numbers::pi * frequency_hz * double(i) / rate_hz;
    double e = s[i] - (a * std::sin(w) + b * std::cos(w));
    residual += e * e;
  }
  return {std::hypot(a, b), std::sqrt(residual / double(to - from))};
}

double Db(double ratio) {
  return 20.0 * std::log10(ratio);
}

struct RatePair {
  double from_hz, to_hz;
};
// The conversions the live sound makes: the GUS at 14 and 32 voices, the
// DAC model's 4x oversampled stream, and the other way round.
const RatePair kPairs[] = {
    {44100, 48000}, {19293, 48000}, {192000, 48000}, {48000, 44100}, {176400, 44100}};

TEST(Resampler, PassesSinesBelowTheCutOffWithinHalfADecibelAndAddsNothing) {
  for (const RatePair& pair : kPairs) {
    double low = std::min(pair.from_hz, pair.to_hz);
    for (double f : {997.0, 0.25 * low, 0.38 * low}) {
      auto out = Convert(Sine(f, pair.from_hz, size_t(pair.from_hz / 2)), pair.from_hz, pair.to_hz);
      Fit fit = FitSine(out, f, pair.to_hz);
      EXPECT_NEAR(Db(fit.amplitude / 0.5), 0.0, 0.5)
          << pair.from_hz << "->" << pair.to_hz << " " << f;
      // Images of the input's rate (upward) and aliases (downward) stay out.
      EXPECT_LT(Db(fit.residual_rms / (0.5 / std::sqrt(2.0))), -60.0)
          << pair.from_hz << "->" << pair.to_hz << " " << f;
    }
  }
}

TEST(Resampler, KeepsOutWhatWouldAliasAboveTheTargetNyquist) {
  for (const RatePair& pair : kPairs) {
    if (pair.from_hz <= pair.to_hz) continue;
    for (double f : {0.55 * pair.to_hz, 0.75 * pair.to_hz, 0.45 * pair.from_hz}) {
      if (f >= 0.5 * pair.from_hz) continue;  // not a frequency of the input
      auto out = Convert(Sine(f, pair.from_hz, size_t(pair.from_hz / 2)), pair.from_hz, pair.to_hz);
      double rms = 0;
      for (size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i) rms += double(out[i]) * out[i];
      rms = std::sqrt(rms / double(out.size() / 2));
      EXPECT_LT(Db(rms / (0.5 / std::sqrt(2.0))), -50.0)
          << pair.from_hz << "->" << pair.to_hz << " " << f;
    }
  }
}

TEST(Resampler, BlockSizesDoNotShowInTheOutput) {
  // Random blocks and random pulls give the same samples as one block, and
  // a constant input stays constant across every block boundary.
  std::mt19937 random(7);
  for (const RatePair& pair : kPairs) {
    std::vector<float> stereo(2 * 20000);
    for (size_t i = 0; i < stereo.size(); i += 2) {
      stereo[i] = 0.25f;  // DC on the left
      stereo[i + 1] = static_cast<float>(std::sin(double(i) * 0.01));
    }
    auto run = [&](bool random_blocks) {
      host::Resampler r;
      r.Configure(pair.from_hz, pair.to_hz, 2, 0.375);
      std::vector<float> out, chunk(2 * 4096);
      size_t at = 0;
      while (at < stereo.size() / 2) {
        size_t n = random_blocks ? 1 + random() % 700 : stereo.size() / 2;
        n = std::min(n, stereo.size() / 2 - at);
        r.Push(stereo.data() + 2 * at, n);
        at += n;
        size_t want = random_blocks ? 1 + random() % 900 : chunk.size() / 2;
        while (size_t got = r.Pull(chunk.data(), want))
          out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * got);
      }
      return out;
    };
    auto whole = run(false), pieces = run(true);
    ASSERT_EQ(whole.size(), pieces.size());
    EXPECT_EQ(whole, pieces) << pair.from_hz << "->" << pair.to_hz;
    host::Resampler probe;
    probe.Configure(pair.from_hz, pair.to_hz, 1);
    size_t settled = size_t(2.0 * probe.half_width() * pair.to_hz / pair.from_hz) + 2;
    for (size_t i = settled; i < pieces.size() / 2; ++i) {
      ASSERT_NEAR(pieces[2 * i], 0.25f, 1e-5f)
          << "frame " << i << ", " << pair.from_hz << "->" << pair.to_hz;
    }
  }
}

TEST(Resampler, PlacesTheFirstOutputAtTheStartPosition) {
  // An impulse at input frame 10 peaks at the output frame whose position is
  // 10: with a start of 2.5 input frames at a 1:1 ratio, output frame 7.5
  // lies between output frames 7 and 8, which come out equal.
  host::Resampler r;
  r.Configure(48000, 48000, 1, 2.5);
  std::vector<float> in(200, 0.0f);
  in[10] = 1.0f;
  r.Push(in.data(), in.size());
  std::vector<float> out(200);
  size_t n = r.Pull(out.data(), out.size());
  ASSERT_GT(n, 20u);
  EXPECT_NEAR(out[7], out[8], 1e-6);
  EXPECT_GT(out[7], 0.5f);
  EXPECT_GT(out[7], 3 * std::abs(out[6]));
}

// The output's exact bits, which the WAV files of modrender and the
// recordings' sound tracks depend on: a hash of what a fixed noise becomes
// through each kind of conversion, pushed and pulled in uneven blocks, as
// this arithmetic gives it (a kernel blended between two phase rows, four
// partial sums per channel). A faster way to the same numbers keeps them:
// the sums in four lanes and, where the processor has them, in eight.
class ResamplerVectors : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !host::Resampler::HasWideVectors()) GTEST_SKIP() << "no wide vectors here";
    host::Resampler::UseWideVectors(GetParam());
  }
  void TearDown() override { host::Resampler::UseWideVectors(true); }
};

TEST_P(ResamplerVectors, GivesTheSameBitsAsItsArithmetic) {
  const struct {
    double from_hz, to_hz;
    int channels;
    double start;
    uint64_t hash;
    uint64_t frames;
  } cases[] = {
      {44100, 48000, 2, 0, 0x57211cc5d06039d6ull, 54391},
      {1193182.0 / 74, 48000, 1, 0, 0x10e3dc3317fc85bbull, 148760},
      {44100, 8000, 2, 0, 0xbca1f8e61ac01f85ull, 9042},
      {19293, 48000, 2, 0.25, 0xd38ec9e8f49d280aull, 124325},
      {48000, 44100, 1, 0, 0xbb659adb9846b746ull, 45909},
      {1193182.0 / 74, 192000, 1, 0, 0x1145f63b806d089bull, 595038},
      {44100, 44100, 2, 0, 0x6546a21fa815cfa6ull, 49971},
      {22050, 44100, 1, 0, 0x7f829646340c4b21ull, 99942},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from_hz) + " -> " + std::to_string(c.to_hz));
    host::Resampler r;
    r.Configure(c.from_hz, c.to_hz, c.channels, c.start);
    uint32_t noise = 12345;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the output's bytes
    std::vector<float> in(1000 * size_t(c.channels));
    std::vector<float> out(777 * size_t(c.channels));
    for (int block = 0; block < 50; ++block) {
      for (float& v : in) {
        noise = noise * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(noise)) / 2147483648.0f;
      }
      r.Push(in.data(), 1000);
      while (size_t n = r.Pull(out.data(), 777)) {
        for (size_t i = 0; i < n * size_t(c.channels); ++i) {
          uint32_t bits;
          std::memcpy(&bits, &out[i], sizeof bits);
          for (int k = 0; k < 4; ++k) {
            hash ^= (bits >> (8 * k)) & 0xFF;
            hash *= 1099511628211ull;
          }
        }
      }
    }
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(r.frames_out(), c.frames);
  }
}

INSTANTIATE_TEST_SUITE_P(FourOrEightLanes, ResamplerVectors, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Wide" : "Four"; });

}  // namespace
