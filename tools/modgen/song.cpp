// "poemtune": a gentle piece in D major for the show, about 40 seconds a pass.
//
// Four channels: 0 melody (plucked string, flute-like lead, chime), 1 chord
// pad, 2 bass, 3 drums. 100 beats a minute (speed 6, tempo 100), one row is a
// sixteenth note, a pattern is four bars of 4/4.
//
//   order 0, pattern 0  intro   | Gmaj7 | A |        two bars, played twice
//   order 1, pattern 1  A       | D | Bm | G | A |   plucked melody
//   order 2, pattern 2  B       | Em | F#m | G | A | lead, rising sequence
//   order 3, pattern 3  A'      | D | Bm | G A | D | return, ritardando, fermata
//
// The last row jumps back to the intro, whose IV chord follows the final
// tonic without a break.
//
// Tuning: equal temperament at A = 440 Hz. A sample played at period p moves
// 3546836 / p bytes a second, so the note C-2 (period 428 on finetune row 0)
// plays 8287 bytes a second. Melodic samples sound C4 at C-2, the bass and
// the chord pads sound C2 at C-2, the drums are made to be played at C-3.
// Where a loop must hold a whole number of cycles and no loop length fits
// row 0 well, the sample gets a finetune and its content is pitched for the
// playback rate of that finetune row.

#include "tools/modgen/song.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace host {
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

// Row 0 of the finetune period table: the periods the file stores for notes.
constexpr std::array<int, 36> kNotePeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// ---------------------------------------------------------------------------
// Instruments.

struct Instrument {
  const char* name = "";
  std::vector<int8_t> data;
  int finetune = 0;  // the stored nibble: 0..7 = 0..+7, 8..15 = -8..-1
  int volume = 64;
  int loop_start = 0;   // bytes
  int loop_length = 0;  // bytes; 0 = plays once
};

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

// Sample numbers as the patterns name them.
enum SampleNumber : uint8_t {
  kPluck = 1,
  kLead = 2,
  kPadMajor = 3,
  kPadMinor = 4,
  kBass = 5,
  kChime = 6,
  kKick = 7,
  kSnare = 8,
  kHat = 9,
};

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

// ---------------------------------------------------------------------------
// Patterns.

struct Cell {
  uint8_t sample = 0;
  uint8_t note = 0;  // 1..36, 0 = none
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct Pattern {
  Cell cells[64][4];
};

// One entry of a channel's part: row, note ("F#3", "C-2", "---"), sample
// (0 = none) and effect ("A10", "E61", "" = none).
struct Event {
  int row;
  const char* note;
  int sample;
  const char* effect;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Note names "C-1" .. "B-3" give 1..36; "---" gives 0. A malformed name in
// the score is a programming error and stops the build of the module.
uint8_t NoteNumber(const char* name) {
  if (std::strcmp(name, "---") == 0) return 0;
  static constexpr const char* kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                             "F#", "G-", "G#", "A-", "A#", "B-"};
  for (int s = 0; s < 12; ++s) {
    if (name[0] == kNames[s][0] && name[1] == kNames[s][1] && name[2] >= '1' && name[2] <= '3' &&
        name[3] == '\0') {
      return static_cast<uint8_t>((name[2] - '1') * 12 + s + 1);
    }
  }
  std::fprintf(stderr, "modgen: bad note name in the score: %s\n", name);
  std::abort();
}

void Put(Pattern& p, int channel, const Event& e) {
  Cell& c = p.cells[e.row][channel];
  c.note = NoteNumber(e.note);
  c.sample = static_cast<uint8_t>(e.sample);
  if (e.effect[0] != '\0') {
    const int d0 = HexDigit(e.effect[0]);
    const int d1 = HexDigit(e.effect[1]);
    const int d2 = d1 < 0 ? -1 : HexDigit(e.effect[2]);
    if (d0 < 0 || d1 < 0 || d2 < 0 || e.effect[3] != '\0') {
      std::fprintf(stderr, "modgen: bad effect in the score: %s\n", e.effect);
      std::abort();
    }
    c.effect = static_cast<uint8_t>(d0);
    c.param = static_cast<uint8_t>(d1 * 16 + d2);
  }
}

void PutPart(Pattern& p, int channel, std::initializer_list<Event> events) {
  for (const Event& e : events) Put(p, channel, e);
}

// The same effect on rows first..last of a channel, without notes: a slide,
// vibrato or tremolo carried on.
void Hold(Pattern& p, int channel, int first, int last, const char* effect) {
  for (int r = first; r <= last; ++r) Put(p, channel, {r, "---", 0, effect});
}

// Drums of the A sections: kick on one, closed hats, a brushed snare on three
// and an open hat leading into the next bar.
void PutGentleBeat(Pattern& p, int bar, bool ghost) {
  const int b = bar * 16;
  PutPart(p, 3,
          {
              {b + 0, "C-3", kKick, ""},
              {b + 4, "C-3", kHat, "EC2"},
              {b + 8, "C-3", kSnare, ""},
              {b + 12, "C-3", kHat, "EC2"},
              {b + 14, "C-3", kHat, "C10"},
          });
  if (ghost) Put(p, 3, {b + 11, "C-3", kSnare, "906"});
}

// Drums of the B section: eighth-note hats and a soft second kick.
void PutMovingBeat(Pattern& p, int bar) {
  const int b = bar * 16;
  PutPart(p, 3,
          {
              {b + 0, "C-3", kKick, ""},
              {b + 2, "C-3", kHat, "EC1"},
              {b + 4, "C-3", kHat, "EC2"},
              {b + 6, "C-3", kHat, "EC1"},
              {b + 8, "C-3", kSnare, ""},
              {b + 10, "C-3", kHat, "EC1"},
              {b + 11, "C-3", kKick, "C20"},
              {b + 12, "C-3", kHat, "EC2"},
              {b + 14, "C-3", kHat, "C14"},
          });
}

// Intro: Gmaj7 and A, two bars played twice (pattern loop on channel 3), then
// a break to the next order. Channel 2's break and channel 3's loop share
// row 31: the loop, on the higher channel, wins on the first pass; on the
// second the loop is done and the break takes play on.
Pattern MakeIntro() {
  Pattern p;
  // The chime shimmers over the chords: B-D-F# over G (Gmaj7), then A-C#-E.
  PutPart(p, 0,
          {
              {0, "B-2", kChime, "037"},
              {8, "F#3", kChime, ""},
              {12, "D-3", kChime, "C1C"},
              {16, "A-2", kChime, "047"},
              {24, "E-3", kChime, ""},
              {28, "A-2", kChime, "C18"},
              {30, "C#3", kChime, "C1C"},
          });
  Hold(p, 0, 1, 6, "037");
  Hold(p, 0, 17, 22, "047");
  PutPart(p, 1,
          {
              {0, "G-2", kPadMajor, "F06"},
              {16, "A-2", kPadMajor, "C0C"},
          });
  Hold(p, 1, 17, 21, "A10");  // swell into the A chord
  PutPart(p, 2,
          {
              {0, "G-2", kBass, "F64"},
              {12, "G-2", kBass, "C24"},
              {16, "A-2", kBass, ""},
              {28, "A-2", kBass, "C24"},
              {31, "---", 0, "D00"},
          });
  PutPart(p, 3,
          {
              {0, "---", 0, "E60"},
              {31, "---", 0, "E61"},
          });
  return p;
}

// A: the plucked melody over D, Bm, G, A; the lead takes the last bar and
// glides down to C#.
Pattern MakeVerse() {
  Pattern p;
  PutPart(p, 0,
          {
              {0, "F#3", kPluck, ""},
              {6, "E-3", kPluck, ""},
              {8, "D-3", kPluck, ""},
              {12, "A-2", kPluck, ""},
              {16, "B-2", kPluck, ""},
              {22, "C#3", kPluck, ""},
              {24, "D-3", kPluck, ""},
              {28, "F#3", kPluck, ""},
              {32, "G-3", kPluck, ""},
              {38, "F#3", kPluck, ""},
              {40, "E-3", kPluck, ""},
              {44, "D-3", kPluck, ""},
              {46, "B-2", kPluck, ""},
              {48, "E-3", kLead, ""},
              {50, "---", 0, "452"},
              {56, "C#3", 0, "308"},
              {57, "---", 0, "452"},
          });
  Hold(p, 0, 51, 55, "400");
  Hold(p, 0, 58, 63, "601");
  PutPart(p, 1,
          {
              {0, "D-3", kPadMajor, ""},
              {16, "B-2", kPadMinor, ""},
              {32, "G-2", kPadMajor, ""},
              {48, "A-2", kPadMajor, ""},
          });
  for (int r = 56; r <= 62; r += 2) Put(p, 1, {r, "---", 0, "EB3"});
  PutPart(p, 2,
          {
              {0, "D-2", kBass, ""},
              {6, "D-2", kBass, "EC3"},
              {8, "A-2", kBass, ""},
              {12, "F#2", kBass, ""},
              {16, "B-1", kBass, ""},
              {22, "B-1", kBass, "EC3"},
              {24, "F#2", kBass, ""},
              {28, "D-2", kBass, ""},
              {32, "G-2", kBass, ""},
              {38, "G-2", kBass, "EC3"},
              {40, "D-2", kBass, ""},
              {44, "B-1", kBass, ""},
              {48, "A-1", kBass, ""},
              {54, "A-1", kBass, "EC3"},
              {56, "E-2", kBass, ""},
              {60, "C#2", kBass, ""},
          });
  PutGentleBeat(p, 0, false);
  PutGentleBeat(p, 1, false);
  PutGentleBeat(p, 2, true);
  PutPart(p, 3,
          {
              {48, "C-3", kKick, ""},
              {52, "C-3", kHat, "EC2"},
              {56, "C-3", kSnare, ""},
              {59, "C-3", kSnare, "905"},
              {61, "C-3", kSnare, "905"},
              {62, "C-3", kHat, "C18"},
          });
  return p;
}

// B: the lead climbs a sequence over Em, F#m, G and falls back over A; the
// pad trembles; toms and a snare roll lead back to the theme.
Pattern MakeBridge() {
  Pattern p;
  PutPart(p, 0,
          {
              {0, "B-2", kLead, ""},  {2, "E-3", kLead, ""},  {4, "G-3", kLead, "310"},
              {6, "---", 0, "452"},   {12, "F#3", kLead, ""}, {14, "E-3", kLead, ""},
              {16, "C#3", kLead, ""}, {18, "F#3", kLead, ""}, {20, "A-3", 0, "310"},
              {22, "---", 0, "452"},  {28, "E-3", kLead, ""}, {30, "F#3", kLead, ""},
              {32, "D-3", kLead, ""}, {34, "G-3", kLead, ""}, {36, "B-3", kLead, ""},
              {38, "---", 0, "451"},  {44, "A-3", kLead, ""}, {46, "G-3", kLead, ""},
              {48, "A-3", kLead, ""}, {49, "---", 0, "452"},  {52, "G-3", kLead, ""},
              {54, "F#3", kLead, ""}, {56, "E-3", 0, "501"},  {57, "---", 0, "501"},
          });
  Hold(p, 0, 7, 11, "400");
  Hold(p, 0, 23, 27, "400");
  Hold(p, 0, 39, 43, "400");
  Hold(p, 0, 50, 51, "400");
  Hold(p, 0, 58, 63, "601");
  PutPart(p, 1,
          {
              {0, "E-3", kPadMinor, "908"},
              {16, "F#3", kPadMinor, "908"},
              {32, "G-3", kPadMajor, "908"},
              {48, "A-3", kPadMajor, "908"},
          });
  for (int bar = 0; bar < 4; ++bar) {
    const int b = bar * 16;
    Put(p, 1, {b + 1, "---", 0, "723"});
    Hold(p, 1, b + 2, bar == 3 ? b + 7 : b + 15, "700");
  }
  for (int r = 56; r <= 62; r += 2) Put(p, 1, {r, "---", 0, "EB2"});
  PutPart(p, 2,
          {
              {0, "E-2", kBass, ""},
              {6, "E-2", kBass, "EC3"},
              {8, "B-2", kBass, ""},
              {12, "G-2", kBass, ""},
              {16, "F#2", kBass, ""},
              {22, "F#2", kBass, "EC3"},
              {24, "C#3", kBass, ""},
              {28, "A-2", kBass, ""},
              {32, "G-2", kBass, ""},
              {38, "G-2", kBass, "EC3"},
              {40, "D-3", kBass, ""},
              {44, "B-2", kBass, ""},
              {48, "A-2", kBass, ""},
              {54, "A-2", kBass, "EC3"},
              {56, "E-2", kBass, ""},
              {60, "A-2", kBass, "103"},
          });
  Hold(p, 2, 61, 63, "103");  // lift into the return
  PutMovingBeat(p, 0);
  PutMovingBeat(p, 1);
  PutMovingBeat(p, 2);
  PutPart(p, 3,
          {
              {48, "C-3", kKick, ""},
              {50, "C-3", kHat, "EC1"},
              {52, "C-3", kHat, "EC2"},
              {54, "C-3", kHat, "EC1"},
              {56, "A-3", kKick, "203"},  // the kick tuned up and falling: toms
              {57, "---", 0, "203"},
              {58, "F-3", kKick, "203"},
              {59, "---", 0, "203"},
              {60, "C-3", kSnare, "E93"},
              {61, "C-3", kSnare, "E93"},
              {62, "C-3", kSnare, "E92"},
              {63, "C-3", kSnare, "E92"},
          });
  return p;
}

// A': the theme again, bent into its first note and with a lazy C#, turning to
// the cadence: G and A, then a long D on the lead while tempo and speed
// slow down, a held last row, and the jump back to the intro.
Pattern MakeReturn() {
  Pattern p;
  PutPart(p, 0,
          {
              {0, "F#3", kPluck, "E23"},
              {6, "E-3", kPluck, ""},
              {8, "D-3", kPluck, ""},
              {12, "A-2", kPluck, ""},
              {16, "B-2", kPluck, ""},
              {22, "C#3", kPluck, "ED3"},
              {24, "D-3", kPluck, ""},
              {28, "F#3", kPluck, ""},
              {32, "B-3", kPluck, ""},
              {36, "A-3", kPluck, ""},
              {38, "G-3", kPluck, ""},
              {40, "E-3", kPluck, ""},
              {44, "C#3", kPluck, ""},
              {46, "E-3", kPluck, ""},
              {48, "D-3", kLead, ""},
              {50, "---", 0, "442"},
          });
  Hold(p, 0, 1, 3, "E11");  // back up to pitch, a step a row
  Hold(p, 0, 51, 61, "400");
  Hold(p, 0, 62, 63, "601");
  PutPart(p, 1,
          {
              {0, "D-3", kPadMajor, ""},
              {16, "B-2", kPadMinor, ""},
              {32, "G-2", kPadMajor, "908"},
              {36, "---", 0, "EA3"},
              {40, "A-2", kPadMajor, "908"},
              {44, "---", 0, "EA3"},
              {48, "D-3", kPadMajor, ""},
              {63, "---", 0, "A01"},
          });
  PutPart(p, 2,
          {
              {0, "D-2", kBass, ""},
              {6, "D-2", kBass, "EC3"},
              {8, "A-2", kBass, ""},
              {12, "F#2", kBass, ""},
              {16, "B-1", kBass, ""},
              {22, "B-1", kBass, "EC3"},
              {24, "F#2", kBass, ""},
              {28, "D-2", kBass, ""},
              {32, "G-2", kBass, ""},
              {38, "G-2", kBass, "EC3"},
              {40, "A-2", kBass, ""},
              {46, "A-2", kBass, "EC3"},
              {48, "D-2", kBass, ""},
              {63, "---", 0, "B00"},
          });
  PutGentleBeat(p, 0, false);
  PutGentleBeat(p, 1, false);
  PutGentleBeat(p, 2, true);
  PutPart(p, 3,
          {
              {48, "C-3", kKick, ""},
              {52, "---", 0, "F5F"},
              {56, "---", 0, "F5A"},
              {58, "---", 0, "F55"},
              {60, "---", 0, "F50"},
              {62, "---", 0, "F07"},
              {63, "---", 0, "EE2"},
          });
  return p;
}

// ---------------------------------------------------------------------------
// File assembly.

void PutBigEndian16(std::vector<uint8_t>& out, size_t at, int value) {
  out[at] = static_cast<uint8_t>((value >> 8) & 0xFF);
  out[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

std::vector<uint8_t> BuildPoemTune() {
  const std::vector<Instrument> instruments = MakeInstruments();
  const std::array<Pattern, 4> patterns = {MakeIntro(), MakeVerse(), MakeBridge(), MakeReturn()};
  const std::array<uint8_t, 4> orders = {0, 1, 2, 3};

  std::vector<uint8_t> out(1084, 0);
  const char title[] = "poemtune";
  std::memcpy(out.data(), title, sizeof title - 1);
  for (size_t i = 0; i < instruments.size(); ++i) {
    const Instrument& in = instruments[i];
    const size_t h = 20 + 30 * i;
    std::memcpy(&out[h], in.name, std::min<size_t>(22, std::strlen(in.name)));
    PutBigEndian16(out, h + 22, static_cast<int>(in.data.size() / 2));
    out[h + 24] = static_cast<uint8_t>(in.finetune);
    out[h + 25] = static_cast<uint8_t>(in.volume);
    if (in.loop_length > 0) {
      PutBigEndian16(out, h + 26, in.loop_start / 2);
      PutBigEndian16(out, h + 28, in.loop_length / 2);
    } else {
      PutBigEndian16(out, h + 28, 1);  // the customary one-word "no loop"
    }
  }
  out[950] = static_cast<uint8_t>(orders.size());
  out[951] = 0;
  std::copy(orders.begin(), orders.end(), out.begin() + 952);
  std::memcpy(&out[1080], "M.K.", 4);

  for (const Pattern& p : patterns) {
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        const Cell& c = p.cells[row][ch];
        const int period = c.note ? kNotePeriods[c.note - 1] : 0;
        out.push_back(static_cast<uint8_t>((c.sample & 0x10) | (period >> 8)));
        out.push_back(static_cast<uint8_t>(period & 0xFF));
        out.push_back(static_cast<uint8_t>((c.sample & 0x0F) << 4 | c.effect));
        out.push_back(c.param);
      }
    }
  }
  for (const Instrument& in : instruments) {
    for (int8_t b : in.data) out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

std::string WriteModuleFile(const std::string& path, const std::vector<uint8_t>& bytes,
                            bool overwrite) {
  std::error_code ec;
  if (!overwrite && std::filesystem::exists(path, ec)) {
    return path + " already exists (use --force to replace it)";
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return "cannot open " + path + " for writing";
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) return "cannot write " + path;
  return "";
}

}  // namespace host
