// The nine instruments of "poemtune", synthesised in code with arithmetic
// that comes out the same with any compiler and maths library.

#include "tools/modgen/instruments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace modgen {
namespace {

// ---------------------------------------------------------------------------
// Deterministic arithmetic. Only +, -, *, /, floor and ldexp are used, all of
// which are exact or correctly rounded, so the samples come out bit for bit
// the same with any compiler and maths library.

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;

// Sine of a phase given in turns (1 turn = 2 pi).
double SinTurns(double turns) {
  double t = turns - std::floor(turns);  // 0 .. 1
  if (t >= 0.5) t -= 1.0;                // -0.5 .. 0.5
  if (t > 0.25) {
    t = 0.5 - t;
  } else if (t < -0.25) {
    t = -0.5 - t;
  }
  const double x = t * 2.0 * kPi;  // |x| <= pi / 2
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int n = 1; n <= 9; ++n) {
    term *= -x2 / static_cast<double>((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

double CosTurns(double turns) {
  return SinTurns(turns + 0.25);
}

double ExpOf(double x) {
  if (x < -700.0) return 0.0;
  const double k = std::floor(x / kLn2 + 0.5);
  const double r = x - k * kLn2;  // |r| <= ln 2 / 2
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 18; ++n) {
    term *= r / n;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

// Fixed-seed xorshift noise in -1 .. 1.
class NoiseSource {
 public:
  explicit NoiseSource(uint32_t seed) : state_(seed) {}
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(static_cast<int32_t>(state_)) / 2147483648.0;
  }

 private:
  uint32_t state_;
};

// Rising half cosine, 0 at n = 0 and 1 at n = width.
double RiseCos(int n, int width) {
  if (n >= width) return 1.0;
  return 0.5 - 0.5 * CosTurns(0.5 * n / width);
}

// ---------------------------------------------------------------------------
// Pitch.

// A voice at period p plays kPeriodClockHz / p sample bytes a second.
constexpr double kPeriodClockHz = 3546836.0;
// Period of note C-2 on each finetune row (rows 8..15 are finetunes -8..-1).
constexpr std::array<int, 16> kC2PeriodByRow = {428, 425, 422, 419, 416, 413, 410, 407,
                                                453, 450, 447, 444, 441, 437, 434, 431};
constexpr int kC3Period = 214;
constexpr double kC4Hz = 261.6255653005986;  // A4 = 440 Hz

double RateAtC2(int finetune_row) {
  return kPeriodClockHz / kC2PeriodByRow[finetune_row];
}
double DrumRate() {
  return kPeriodClockHz / kC3Period;
}

// ---------------------------------------------------------------------------
// Instruments.

// Scales to the given peak and rounds to signed bytes (never -128, so the
// waveform stays symmetric).
std::vector<int8_t> ToBytes(const std::vector<double>& x, double peak) {
  double largest = 0.0;
  for (double v : x) largest = std::max(largest, std::fabs(v));
  const double gain = largest > 0.0 ? peak / largest : 0.0;
  std::vector<int8_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    double q = std::floor(x[i] * gain + 0.5);
    q = std::clamp(q, -127.0, 127.0);
    out[i] = static_cast<int8_t>(q);
  }
  return out;
}

// Removes any slow offset (a one-pole high-pass at a few hertz).
void BlockDc(std::vector<double>& x) {
  double prev_in = 0.0;
  double prev_out = 0.0;
  for (double& v : x) {
    const double out = v - prev_in + 0.997 * prev_out;
    prev_in = v;
    prev_out = out;
    v = out;
  }
}

// Lets a one-shot sample die away to exact silence over its last `fraction`.
void FadeTail(std::vector<double>& x, double fraction) {
  const int n = static_cast<int>(x.size());
  const int width = std::max(2, static_cast<int>(n * fraction));
  for (int i = 0; i < width; ++i) {
    x[n - width + i] *= 1.0 - RiseCos(i + 1, width);
  }
  x[n - 1] = 0.0;
}

// Plucked string. Each harmonic starts with the strength that plucking a
// string a sixth of the way along gives it and dies away the faster the
// higher it is, as on a real string; a short burst of noise is the pick.
// The cycle is exactly 31 bytes: on finetune row -3 (8116 bytes a second at
// C-2) that is 261.8 Hz, C4 within two cents. When the pluck has mellowed to
// a quarter of its strength (byte 11284, about half a second at the pitch of
// the melody), the harmonics hold still and four cycles loop as a quiet
// sustain.
Instrument MakePluck() {
  Instrument in;
  in.name = "plucked string";
  in.finetune = 13;  // -3
  in.volume = 56;
  constexpr int kCycle = 31;
  constexpr int kLoop = 4 * kCycle;
  constexpr int kSustainAt = 11284;
  constexpr int kHarmonics = 10;
  constexpr double kPluckPoint = 0.17;
  const double rate = RateAtC2(in.finetune);
  std::array<double, kHarmonics> strength{};
  std::array<double, kHarmonics> decay_bytes{};
  for (int h = 1; h <= kHarmonics; ++h) {
    const double shape = SinTurns(0.5 * h * kPluckPoint);
    const double soft = 1.0 / (1.0 + (h / 6.0) * (h / 6.0));
    strength[h - 1] = std::fabs(shape) / h * soft;
    decay_bytes[h - 1] = 1.0 * rate / (1.0 + 0.15 * (h - 1) * (h - 1));
  }
  NoiseSource noise(0x9E3779B9u);
  std::vector<double> y(kSustainAt + kLoop);
  double lp = 0.0;
  for (int n = 0; n < static_cast<int>(y.size()); ++n) {
    const int t = std::min(n, kSustainAt);  // the envelopes stop at the sustain
    double sum = 0.0;
    for (int h = 1; h <= kHarmonics; ++h) {
      const int c = h * n % kCycle;
      sum += strength[h - 1] * ExpOf(-t / decay_bytes[h - 1]) *
             SinTurns(static_cast<double>(c) / kCycle);
    }
    lp += 0.35 * (noise.Next() - lp);
    double pick = 0.0;
    if (n < 400) {
      const double fall = 1.0 - n / 400.0;
      pick = 0.25 * lp * ExpOf(-n / 40.0) * fall * fall;
    }
    y[n] = RiseCos(n, 16) * (sum + pick);
  }
  in.data = ToBytes(y, 112.0);
  in.loop_start = kSustainAt;
  in.loop_length = kLoop;
  return in;
}

// Flute-like lead: a soft tone of four harmonics with a breath of band-passed
// noise in its attack. The loop holds 80 cycles in 2534 bytes: 261.63 Hz at
// 8287 bytes a second (finetune 0; it is the instrument that glides, and
// tone portamento always aims at finetune-0 periods).
Instrument MakeLead() {
  Instrument in;
  in.name = "soft lead";
  in.finetune = 0;
  in.volume = 52;
  constexpr int kCycles = 80;
  constexpr int kLoop = 2534;
  constexpr int kAttack = 1000;
  constexpr std::array<double, 4> kHarmonics = {1.0, 0.20, 0.09, 0.035};
  NoiseSource noise(0x2545F491u);
  std::vector<double> y(kAttack + kLoop);
  double lp = 0.0;
  double slow = 0.0;
  for (int n = 0; n < static_cast<int>(y.size()); ++n) {
    double tone = 0.0;
    for (int h = 0; h < static_cast<int>(kHarmonics.size()); ++h) {
      const int64_t cycles = static_cast<int64_t>(h + 1) * kCycles * n % kLoop;
      tone += kHarmonics[h] * SinTurns(static_cast<double>(cycles) / kLoop);
    }
    tone *= RiseCos(n, 400);
    const double white = noise.Next();
    lp += 0.5 * (white - lp);
    slow += 0.08 * (lp - slow);
    double breath = 0.0;
    if (n < kAttack) {
      const double fall = 1.0 - static_cast<double>(n) / kAttack;
      breath = 0.12 * (lp - slow) * std::min(1.0, n / 120.0) * fall * fall;
    }
    y[n] = tone + breath;
  }
  in.data = ToBytes(y, 108.0);
  in.loop_start = kAttack;
  in.loop_length = kLoop;
  return in;
}

// Chord pad: the three tones of a triad, each with slightly detuned
// neighbours and an octave partial, all with a whole number of cycles in a
// loop of 16218 bytes. The root has 128 cycles (65.41 Hz at 8287 bytes a
// second, C2); a neighbour one cycle away beats at half a hertz, a slow
// chorus. Third and fifth are the nearest whole cycle counts to equal
// temperament (161 or 152, and 192: within three cents). The first 2048
// bytes swell in; sample offset 08 starts at the loop with the chord in full.
struct Partial {
  int cycles;
  double amplitude;
};

Instrument MakePad(const char* name, int third_cycles, uint32_t seed) {
  Instrument in;
  in.name = name;
  in.finetune = 0;
  in.volume = 40;
  constexpr int kLoop = 16218;
  constexpr int kAttack = 2048;
  constexpr int kRoot = 128;
  constexpr int kFifth = 192;
  const std::array<Partial, 15> partials = {{
      {kRoot, 1.0},
      {kRoot - 1, 0.22},
      {kRoot + 1, 0.22},
      {2 * kRoot, 0.20},
      {2 * kRoot + 1, 0.08},
      {third_cycles, 0.75},
      {third_cycles - 2, 0.16},
      {third_cycles + 2, 0.16},
      {2 * third_cycles, 0.12},
      {2 * third_cycles - 1, 0.05},
      {kFifth, 0.80},
      {kFifth - 1, 0.18},
      {kFifth + 2, 0.16},
      {2 * kFifth, 0.14},
      {3 * kRoot, 0.05},
  }};
  NoiseSource noise(seed);
  std::array<double, partials.size()> phase{};
  for (double& p : phase) p = 0.5 * (noise.Next() + 1.0);
  std::vector<double> y(kAttack + kLoop);
  for (int n = 0; n < static_cast<int>(y.size()); ++n) {
    double sum = 0.0;
    for (size_t i = 0; i < partials.size(); ++i) {
      const int64_t c = static_cast<int64_t>(partials[i].cycles) * n % kLoop;
      sum += partials[i].amplitude * SinTurns(static_cast<double>(c) / kLoop + phase[i]);
    }
    double env = 1.0;
    if (n < kAttack) {
      const double s = static_cast<double>(n) / kAttack;
      env = s * s * (3.0 - 2.0 * s);
    }
    y[n] = env * sum;
  }
  in.data = ToBytes(y, 104.0);
  in.loop_start = kAttack;
  in.loop_length = kLoop;
  return in;
}

// Bass: a warm tone whose cycle is exactly 123 bytes. On finetune row -4
// (8042.7 bytes a second at C-2) that is 65.39 Hz, C2 within one cent. The
// attack is brighter and a little louder and settles, by byte 2460, on the
// steady tone that the two-cycle loop repeats.
Instrument MakeBass() {
  Instrument in;
  in.name = "round bass";
  in.finetune = 12;  // -4
  in.volume = 60;
  constexpr int kCycle = 123;
  constexpr int kLoop = 2 * kCycle;
  constexpr int kAttack = 20 * kCycle;
  constexpr std::array<double, 5> kSteady = {1.0, 0.30, 0.12, 0.05, 0.0};
  constexpr std::array<double, 5> kBright = {0.0, 0.30, 0.22, 0.14, 0.08};
  constexpr double kTau = 600.0;
  const double floor_level = ExpOf(-kAttack / kTau);
  std::vector<double> y(kAttack + kLoop);
  for (int n = 0; n < static_cast<int>(y.size()); ++n) {
    double e = 0.0;
    if (n < kAttack) e = (ExpOf(-n / kTau) - floor_level) / (1.0 - floor_level);
    double sum = 0.0;
    for (int h = 0; h < static_cast<int>(kSteady.size()); ++h) {
      const int c = (h + 1) * n % kCycle;
      sum += (kSteady[h] + kBright[h] * e) * SinTurns(static_cast<double>(c) / kCycle);
    }
    y[n] = (0.72 + 0.28 * e) * RiseCos(n, 24) * sum;
  }
  in.data = ToBytes(y, 120.0);
  in.loop_start = kAttack;
  in.loop_length = kLoop;
  return in;
}

// Chime: a few partials, the upper ones slightly stretched, each dying away
// at its own rate. Finetune +2; the content is C4 at that row's 8404.8 bytes
// a second.
Instrument MakeChime() {
  Instrument in;
  in.name = "chime";
  in.finetune = 2;
  in.volume = 44;
  struct BellPartial {
    double ratio, amplitude, decay_s;
  };
  constexpr std::array<BellPartial, 6> kPartials = {{
      {1.0, 1.0, 1.5},
      {2.0, 0.30, 0.75},
      {3.0, 0.10, 0.25},
      {4.16, 0.16, 0.20},
      {5.43, 0.06, 0.10},
      {6.79, 0.03, 0.06},
  }};
  const double rate = RateAtC2(in.finetune);
  const double cycles_per_byte = kC4Hz / rate;
  const int length = 2 * static_cast<int>(2.4 * rate / 2.0);
  std::vector<double> y(length);
  for (int n = 0; n < length; ++n) {
    double sum = 0.0;
    for (const BellPartial& p : kPartials) {
      sum += p.amplitude * ExpOf(-n / (p.decay_s * rate)) * SinTurns(cycles_per_byte * p.ratio * n);
    }
    y[n] = RiseCos(n, 12) * sum;
  }
  FadeTail(y, 0.15);
  in.data = ToBytes(y, 110.0);
  return in;
}

// Kick: a sine falling from 164 Hz to 44 Hz with a soft click.
Instrument MakeKick() {
  Instrument in;
  in.name = "kick";
  in.volume = 62;
  const double rate = DrumRate();
  const int length = 2 * static_cast<int>(0.36 * rate / 2.0);
  NoiseSource noise(0x68E31DA4u);
  std::vector<double> y(length);
  double phase = 0.0;
  double lp = 0.0;
  for (int n = 0; n < length; ++n) {
    const double t = n / rate;
    const double hz = 44.0 + 120.0 * ExpOf(-t / 0.030);
    lp += 0.3 * (noise.Next() - lp);
    y[n] = RiseCos(n, 24) * (ExpOf(-t / 0.20) * SinTurns(phase) + 0.25 * ExpOf(-t / 0.003) * lp);
    phase += hz / rate;
  }
  BlockDc(y);
  FadeTail(y, 0.2);
  in.data = ToBytes(y, 120.0);
  return in;
}

// Snare: two short tones and a band of noise, brushed rather than cracked.
// Started with sample offset 05 or 06 it is a ghost note.
Instrument MakeSnare() {
  Instrument in;
  in.name = "snare";
  in.volume = 48;
  const double rate = DrumRate();
  const int length = 2 * static_cast<int>(0.30 * rate / 2.0);
  NoiseSource noise(0xB5297A4Du);
  std::vector<double> y(length);
  double lp = 0.0;
  double band = 0.0;
  for (int n = 0; n < length; ++n) {
    const double t = n / rate;
    const double white = noise.Next();
    lp += 0.12 * (white - lp);
    band += 0.6 * ((white - lp) - band);
    const double tone = 0.45 * ExpOf(-t / 0.045) * SinTurns(190.0 * t) +
                        0.20 * ExpOf(-t / 0.025) * SinTurns(340.0 * t);
    y[n] = RiseCos(n, 16) * (tone + 0.75 * ExpOf(-t / 0.085) * band);
  }
  BlockDc(y);
  FadeTail(y, 0.25);
  in.data = ToBytes(y, 116.0);
  return in;
}

// Hi-hat: high-passed noise with an open ring; a note cut (EC1, EC2) closes it.
Instrument MakeHat() {
  Instrument in;
  in.name = "hi-hat";
  in.volume = 28;
  const double rate = DrumRate();
  const int length = 2 * static_cast<int>(0.30 * rate / 2.0);
  NoiseSource noise(0x1B873593u);
  std::vector<double> y(length);
  double prev = 0.0;
  double prev_d = 0.0;
  for (int n = 0; n < length; ++n) {
    const double t = n / rate;
    const double white = noise.Next();
    const double d = white - prev;  // first difference: high-pass
    const double dd = d - prev_d;   // and once more
    prev = white;
    prev_d = d;
    y[n] = RiseCos(n, 8) * ExpOf(-t / 0.09) * (0.7 * dd + 0.3 * d);
  }
  BlockDc(y);
  FadeTail(y, 0.3);
  in.data = ToBytes(y, 100.0);
  return in;
}

}  // namespace

std::vector<Instrument> MakeInstruments() {
  std::vector<Instrument> set;
  set.push_back(MakePluck());
  set.push_back(MakeLead());
  set.push_back(MakePad("pad major", 161, 0xC2B2AE35u));
  set.push_back(MakePad("pad minor", 152, 0x27D4EB2Fu));
  set.push_back(MakeBass());
  set.push_back(MakeChime());
  set.push_back(MakeKick());
  set.push_back(MakeSnare());
  set.push_back(MakeHat());
  return set;
}

}  // namespace modgen
