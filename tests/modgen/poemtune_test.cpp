// The show's module: the shipped file is what the generator writes, the song
// uses the player's effects within the player's limits, a pass lasts about
// as long as the show, and the instruments are clean and in tune.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "lib/modfile/module_file.h"
#include "player/state.h"
#include "tools/modgen/pass.h"
#include "tools/modgen/song.h"

namespace {

const std::vector<uint8_t>& Song() {
  static const std::vector<uint8_t> bytes = modgen::BuildPoemTune();
  return bytes;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

constexpr const std::array<uint16_t, 36>& kRow0 = modfile::kNotePeriods;

// A sample's header in the units the checks below count in, read by the
// shared module-file reader.
struct Sample {
  std::string name;
  int length = 0;  // bytes
  int finetune = 0;
  int volume = 0;
  int loop_start = 0;
  int loop_length = 0;  // bytes; under 3 = no loop
  std::span<const uint8_t> data;
  bool looped() const { return loop_length >= 3; }
  // Where a voice on this sample ends or loops back.
  int end() const { return looped() ? loop_start + loop_length : length; }
};

struct Module {
  modfile::Module file;
  std::vector<Sample> samples;  // 31 entries
  int song_length = 0;
  std::array<uint8_t, 128> orders{};
  int pattern_count = 0;

  struct Cell {
    int sample, note, effect, param;  // note 1..36 or 0
  };
  Cell At(int pattern, int row, int channel) const {
    const modfile::Cell c = file.cell(pattern, row, channel);
    int note = 0;
    for (int i = 0; i < 36 && c.period != 0; ++i) {
      if (c.period == kRow0[i]) note = i + 1;
    }
    return {c.sample, note, c.effect, c.param};
  }
  int8_t Byte(const Sample& s, int i) const {
    return static_cast<int8_t>(s.data[static_cast<size_t>(i)]);
  }
};

Module Parse(const std::vector<uint8_t>& m) {
  Module mod;
  mod.file = modfile::Read(m);
  mod.song_length = mod.file.song_length;
  mod.orders = mod.file.orders;
  mod.pattern_count = mod.file.highest_pattern + 1;
  for (int i = 0; i < mod.file.sample_count; ++i) {
    const modfile::SampleHeader& h = mod.file.samples[static_cast<size_t>(i)];
    Sample s;
    s.name = h.name;
    s.length = static_cast<int>(h.length_bytes());
    s.finetune = h.finetune;
    s.volume = h.volume;
    s.loop_start = static_cast<int>(h.loop_start_bytes());
    s.loop_length = static_cast<int>(h.loop_length_bytes());
    s.data = mod.file.sample_data(i);
    mod.samples.push_back(s);
  }
  return mod;
}

const Sample* FindSample(const Module& mod, const std::string& name) {
  for (const Sample& s : mod.samples) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

TEST(PoemTune, ShippedFileIsExactlyTheGeneratorOutput) {
  const std::vector<uint8_t> shipped = ReadFile(std::string(POEM_SOURCE_ASSETS) + "/poemtune.mod");
  ASSERT_FALSE(shipped.empty()) << "assets/poemtune.mod is missing";
  ASSERT_EQ(shipped.size(), Song().size());
  EXPECT_TRUE(shipped == Song()) << "regenerate with: modgen --force assets/poemtune.mod";
  EXPECT_TRUE(modgen::BuildPoemTune() == Song()) << "two builds differ";
}

TEST(PoemTune, FileLayoutIsTheFourChannelThirtyOneSampleForm) {
  const std::vector<uint8_t>& m = Song();
  const Module mod = Parse(m);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[1080]), 4), "M.K.");
  EXPECT_EQ(mod.song_length, 4);
  EXPECT_EQ(mod.pattern_count, 4);
  size_t total = 1084 + 1024 * 4;
  for (const Sample& s : mod.samples) total += static_cast<size_t>(s.length);
  EXPECT_EQ(total, m.size()) << "sample bytes must follow the patterns without gaps";
}

TEST(PoemTune, OnePassLastsAboutAsLongAsTheShow) {
  const modgen::PassTiming pass = modgen::MeasurePass(Song());
  ASSERT_TRUE(pass.complete);
  // Two bars of intro played twice, then three sections of four bars.
  EXPECT_EQ(pass.rows_played, 32 * 2 + 64 * 3);
  EXPECT_GT(pass.soft_seconds, 38.0);
  EXPECT_LT(pass.soft_seconds, 42.0);
  EXPECT_GT(pass.gus_seconds, 38.0);
  EXPECT_LT(pass.gus_seconds, 42.0);
  EXPECT_NEAR(pass.soft_seconds, pass.gus_seconds, 0.2);
}

// The effect families a tracker musician reaches for, each of which the
// player implements; the shipped song uses every one of them.
TEST(PoemTune, UsesEveryEffectThePlayerKnows) {
  const Module mod = Parse(Song());
  std::map<std::string, int> used;
  for (int o = 0; o < mod.song_length; ++o) {
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        const Module::Cell c = mod.At(mod.orders[o], row, ch);
        const int x = c.param >> 4;
        char name[8];
        if (c.effect == 0 && c.param == 0) continue;
        if (c.effect == 0xE) {
          std::snprintf(name, sizeof name, "E%X", x);
        } else if (c.effect == 0xF) {
          std::snprintf(name, sizeof name, c.param < 32 ? "F-speed" : "F-tempo");
        } else {
          std::snprintf(name, sizeof name, "%X", c.effect);
        }
        ++used[name];
        if (c.effect == 3 && c.note != 0) ++used[c.sample ? "3-with-sample" : "3-without-sample"];
      }
    }
  }
  const char* const kWanted[] = {"0",
                                 "1",
                                 "2",
                                 "3",
                                 "3-with-sample",
                                 "3-without-sample",
                                 "4",
                                 "5",
                                 "6",
                                 "7",
                                 "9",
                                 "A",
                                 "B",
                                 "C",
                                 "D",
                                 "E1",
                                 "E2",
                                 "E6",
                                 "E9",
                                 "EA",
                                 "EB",
                                 "EC",
                                 "ED",
                                 "EE",
                                 "F-speed",
                                 "F-tempo"};
  for (const char* w : kWanted) EXPECT_GE(used[w], 1) << "effect " << w << " never used";
  std::string census;
  for (const auto& [name, count] : used) census += name + ":" + std::to_string(count) + " ";
  RecordProperty("effects", census);
}

TEST(PoemTune, HeadersStayInsideThePlayersLimits) {
  const Module mod = Parse(Song());
  EXPECT_GE(mod.song_length, 1);
  EXPECT_LE(mod.song_length, 128);
  EXPECT_LT(mod.pattern_count, 100);
  for (int o = 0; o < 128; ++o) EXPECT_LT(mod.orders[o], mod.pattern_count);
  for (const Sample& s : mod.samples) {
    SCOPED_TRACE(s.name);
    EXPECT_LE(s.volume, 64);
    EXPECT_LE(s.finetune, 15);
    EXPECT_LT(s.length, 65528) << "must fit the GUS transfer buffer";
    if (s.looped()) {
      EXPECT_LE(s.loop_start + s.loop_length, s.length);
    }
  }
}

// Walks the song as it plays, keeping per channel what the cells depend on
// (the sample, the note, the period), and checks every cell against what
// the player can take.
TEST(PoemTune, CellsStayInsideThePlayersLimits) {
  const Module mod = Parse(Song());
  std::array<int, 4> latch{}, sample{}, note{}, period{}, target{};
  std::array<bool, 4> playing{};
  int voice_depth_max = 0;
  for (int o = 0; o < mod.song_length; ++o) {
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        const Module::Cell c = mod.At(mod.orders[o], row, ch);
        SCOPED_TRACE("order " + std::to_string(o) + " row " + std::to_string(row) + " channel " +
                     std::to_string(ch));
        const int x = c.param >> 4;
        const int y = c.param & 0x0F;
        EXPECT_LE(c.sample, 9) << "only the nine instruments exist";
        if (c.sample) latch[ch] = c.sample;
        const bool porta = c.effect == 3 || c.effect == 5;
        if (c.note) {
          ASSERT_NE(latch[ch], 0) << "a note before any sample";
          target[ch] = kRow0[c.note - 1];
          if (porta) {
            ASSERT_TRUE(playing[ch]) << "tone portamento with nothing sounding";
            EXPECT_EQ(c.sample == 0 ? sample[ch] : c.sample, sample[ch])
                << "tone portamento must not switch to another sample's loop";
            EXPECT_EQ(mod.samples[sample[ch] - 1].finetune, 0)
                << "tone portamento aims at finetune-0 periods";
          } else {
            sample[ch] = latch[ch];
            note[ch] = c.note - 1;
            const int ft = mod.samples[sample[ch] - 1].finetune;
            period[ch] = ft == 0 ? kRow0[note[ch]] : 0;
            playing[ch] = true;
          }
        }
        const Sample* s = playing[ch] ? &mod.samples[sample[ch] - 1] : nullptr;
        switch (c.effect) {
          case 0x0:
            if (c.param) {
              ASSERT_NE(s, nullptr);
              EXPECT_LE(note[ch] + std::max(x, y), 35) << "arpeggio past the finetune row";
            }
            break;
          case 0x1:
          case 0x2:
            ASSERT_NE(s, nullptr);
            break;
          case 0x3:
          case 0x5:
            if (period[ch] != 0) period[ch] = target[ch];
            break;
          case 0x4:
            voice_depth_max = std::max(voice_depth_max, y);
            if (period[ch] != 0) {
              EXPECT_GE(period[ch] - 255 * y / 128, 108);
            }
            break;
          case 0x9:
            ASSERT_NE(s, nullptr);
            EXPECT_LT(c.param * 256, s->end()) << "sample offset beyond the sample";
            break;
          case 0xB:
            EXPECT_LE(c.param, mod.song_length - 1);
            break;
          case 0xC:
            EXPECT_LE(c.param, 64) << "volume above 64 overflows the mixer's sum";
            break;
          case 0xD:
            EXPECT_LE(y, 9);
            EXPECT_LE(10 * x + y, 63);
            break;
          case 0xE:
            if (x == 0x9) {
              EXPECT_GE(y, 1) << "retrigger interval of 0";
              EXPECT_NE(c.note, 0) << "retrigger without a note restarts nothing";
            }
            if (x == 0xD) {
              EXPECT_LT(y, 6) << "note delay at or past the row's length";
            }
            if (x == 0x1 || x == 0x2) {
              ASSERT_NE(s, nullptr);
            }
            break;
          case 0xF:
            EXPECT_NE(c.param, 0) << "speed 0";
            if (c.param >= 32) {
              EXPECT_GE(c.param * 50 / 125, 19) << "GUS timer rate below what the PIT can give";
            }
            break;
          default:
            break;
        }
      }
    }
  }
  EXPECT_GT(voice_depth_max, 0);
}

// Pitch slides stay within the period table's range: the slides that the
// player does not clamp (E1x, E2x) are undone, and the tom slides (2xx) and
// the bass lift (1xx) are short.
TEST(PoemTune, SlidesStayInsideThePeriodRange) {
  const Module mod = Parse(Song());
  std::array<int, 4> period{};
  std::array<int, 4> fine_offset{};
  for (int o = 0; o < mod.song_length; ++o) {
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        const Module::Cell c = mod.At(mod.orders[o], row, ch);
        SCOPED_TRACE("order " + std::to_string(o) + " row " + std::to_string(row));
        if (c.note && c.effect != 3 && c.effect != 5) {
          period[ch] = kRow0[c.note - 1];
          fine_offset[ch] = 0;
        }
        const int y = c.param & 0x0F;
        const int slide = 5 * c.param;  // five later ticks at speed 6
        if (c.effect == 1) period[ch] -= slide;
        if (c.effect == 2) period[ch] += slide;
        if (c.effect == 0xE && c.param >> 4 == 1) fine_offset[ch] -= y;
        if (c.effect == 0xE && c.param >> 4 == 2) fine_offset[ch] += y;
        if (period[ch] == 0) continue;  // nothing played on the channel yet
        EXPECT_GE(period[ch] + fine_offset[ch], 113);
        EXPECT_LE(period[ch] + fine_offset[ch], 856);
      }
    }
  }
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(fine_offset[ch], 0) << "fine slides left a detune";
}

// The instruments, with the pitch each should sound at note C-2 on its own
// finetune row (0 for the drums).
struct Voice {
  const char* name;
  double c2_hz;
};
constexpr double kC4 = 261.6255653005986;
const Voice kVoices[] = {
    {"plucked string", kC4},
    {"soft lead", kC4},
    {"pad major", kC4 / 4},
    {"pad minor", kC4 / 4},
    {"round bass", kC4 / 4},
    {"chime", kC4},
    {"kick", 0},
    {"snare", 0},
    {"hi-hat", 0},
};

// The rate C-2 plays a sample at: its period as the player looks it up for
// the sample's finetune.
double PlaybackRateAtC2(const Sample& s) {
  constexpr int kC2 = 12;
  return 3546836.0 / PeriodTable[(s.finetune & 0x0F) * 36 + kC2];
}

// Magnitude of frequency `cycles_per_byte` over `count` bytes as a voice
// plays them from byte `from` on, going round the loop when there is one.
double Magnitude(const Module& mod, const Sample& s, int from, int count, double cycles_per_byte) {
  double re = 0, im = 0;
  for (int i = 0; i < count; ++i) {
    int at = from + i;
    if (s.looped() && at >= s.end()) at = s.loop_start + (at - s.loop_start) % s.loop_length;
    const double v = mod.Byte(s, at);
    const double angle = 2 * std::numbers::pi * cycles_per_byte * i;
    re += v * std::cos(angle);
    im += v * std::sin(angle);
  }
  return std::hypot(re, im) / count;
}

TEST(PoemTune, InstrumentsAreCleanSignedSounds) {
  const Module mod = Parse(Song());
  for (const Voice& v : kVoices) {
    const Sample* s = FindSample(mod, v.name);
    ASSERT_NE(s, nullptr) << v.name;
    SCOPED_TRACE(v.name);
    int peak = 0;
    double sum = 0;
    for (int i = 0; i < s->length; ++i) {
      peak = std::max(peak, std::abs(mod.Byte(*s, i)));
      sum += mod.Byte(*s, i);
    }
    EXPECT_GE(peak, 96) << "too quiet for an 8-bit mix";
    EXPECT_LE(peak, 127);
    EXPECT_EQ(mod.Byte(*s, 0), 0) << "a note would start with a click";
    if (s->looped()) {
      // The loop holds the steady sound: no offset, and the jump from its
      // last byte back to its first is no larger than a step inside it.
      double loop_sum = 0;
      int largest_step = 0;
      for (int i = s->loop_start; i < s->end(); ++i) {
        loop_sum += mod.Byte(*s, i);
        if (i > s->loop_start) {
          largest_step = std::max(largest_step, std::abs(mod.Byte(*s, i) - mod.Byte(*s, i - 1)));
        }
      }
      EXPECT_LT(std::fabs(loop_sum / s->loop_length), 1.0) << "offset in the loop";
      const int seam = std::abs(mod.Byte(*s, s->loop_start) - mod.Byte(*s, s->end() - 1));
      EXPECT_LE(seam, largest_step + 1) << "click at the loop point";
      EXPECT_EQ(s->loop_start % 2, 0);
      EXPECT_EQ(s->loop_length % 2, 0);
    } else {
      EXPECT_LT(std::fabs(sum / s->length), 1.5) << "offset";
      EXPECT_EQ(mod.Byte(*s, s->length - 1), 0) << "the sound stops with a click";
    }
  }
}

// Each tonal sample's fundamental, played at C-2 with its own finetune, is
// the wanted C within a few cents. Looped samples are measured over their
// loop, where a whole number of cycles sits; the chime over its first
// fifth of a second.
TEST(PoemTune, InstrumentsAreInTune) {
  const Module mod = Parse(Song());
  for (const Voice& v : kVoices) {
    if (v.c2_hz == 0) continue;
    const Sample* s = FindSample(mod, v.name);
    ASSERT_NE(s, nullptr);
    SCOPED_TRACE(v.name);
    const double rate = PlaybackRateAtC2(*s);
    const double wanted = v.c2_hz / rate;  // cycles per byte
    int from = 0;
    int count = 0;
    if (s->looped()) {
      // Whole turns of the loop, at least half a second of sound.
      from = s->loop_start;
      const int turns = std::max(1, static_cast<int>(std::ceil(rate / 2 / s->loop_length)));
      count = turns * s->loop_length;
    } else {
      from = 200;
      count = static_cast<int>(rate / 5);
    }
    // Search half a semitone either side in steps of half a cent.
    double best = 0, best_cpb = 0;
    for (int step = -100; step <= 100; ++step) {
      const double cpb = wanted * std::pow(2.0, step / 2400.0);
      const double m = Magnitude(mod, *s, from, count, cpb);
      if (m > best) {
        best = m;
        best_cpb = cpb;
      }
    }
    const double cents = 1200 * std::log2(best_cpb / wanted);
    EXPECT_LT(std::fabs(cents), 5.0) << "off by " << cents << " cents";
    // And it is the fundamental: nothing as strong half an octave around it
    // except the wanted pitch (chord tones of the pads lie above).
    EXPECT_GT(best, Magnitude(mod, *s, from, count, wanted * 0.75));
    EXPECT_GT(best, Magnitude(mod, *s, from, count, wanted / 2));
  }
}

// The pass timing follows the player on small songs: a pass ends where the
// song position comes back to an earlier order or the same one.
TEST(MeasurePass, FollowsSpeedTempoDelayLoopBreakAndJump) {
  struct Case {
    const char* what;
    std::vector<std::array<int, 5>> cells;  // order, row, channel, effect, param
    int song_length;
    int rows;
    double soft_seconds;
  };
  constexpr double kRowSoft = 6 * 322 / 16100.0;  // speed 6, tempo 125
  const Case cases[] = {
      {"plain pattern", {}, 1, 64, 64 * kRowSoft},
      {"break to row 60 of the next order", {{0, 3, 2, 0xD, 0x60}}, 2, 4 + 4, 8 * kRowSoft},
      {"jump back from row 1 of order 1", {{1, 1, 0, 0xB, 0x00}}, 2, 64 + 2, 66 * kRowSoft},
      {"rows 0..1 looped three times",
       {{0, 0, 1, 0xE, 0x60}, {0, 1, 1, 0xE, 0x62}},
       1,
       64 + 4,
       68 * kRowSoft},
      {"loop on the higher channel outlives a break on the same row",
       {{0, 0, 3, 0xE, 0x60}, {0, 1, 2, 0xD, 0x00}, {0, 1, 3, 0xE, 0x61}},
       2,
       4 + 64,
       68 * kRowSoft},
      {"speed 3 from row 0", {{0, 0, 0, 0xF, 0x03}}, 1, 64, 64 * kRowSoft / 2},
      {"tempo 250 from row 0", {{0, 0, 0, 0xF, 0xFA}}, 1, 64, 64 * 6 * 161 / 16100.0},
      {"row 0 held three times as long", {{0, 0, 0, 0xE, 0xE2}}, 1, 64, 66 * kRowSoft},
      {"jump to order 5, which jumps to itself", {{0, 6, 0, 0xB, 0x05}}, 1, 7 + 7, 14 * kRowSoft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> m(1084 + 1024 * 2, 0);
    m[950] = static_cast<uint8_t>(c.song_length);
    m[952] = 0;
    m[953] = 1;
    std::copy_n("M.K.", 4, m.begin() + 1080);
    for (const auto& [order, row, ch, effect, param] : c.cells) {
      const size_t at = 1084 + 1024 * static_cast<size_t>(order) + 16 * row + 4 * ch;
      m[at + 2] = static_cast<uint8_t>(effect);
      m[at + 3] = static_cast<uint8_t>(param);
    }
    const modgen::PassTiming pass = modgen::MeasurePass(m);
    EXPECT_TRUE(pass.complete);
    EXPECT_EQ(pass.rows_played, c.rows);
    EXPECT_NEAR(pass.soft_seconds, c.soft_seconds, 1e-9);
  }
}

TEST(MeasurePass, ReportsASongThatNeverComesBack) {
  // Speed 31 at tempo 32, every row held 16 times as long: 26 s a row or
  // more on both paths, so the one order does not come round again within
  // the longest pass measured.
  std::vector<uint8_t> m(1084 + 1024, 0);
  m[950] = 1;
  std::copy_n("M.K.", 4, m.begin() + 1080);
  m[1084 + 2] = 0xF;
  m[1084 + 3] = 0x1F;
  for (int row = 0; row < 64; ++row) {
    m[1084 + 16 * row + 4 + 2] = 0xE;
    m[1084 + 16 * row + 4 + 3] = 0xEF;
  }
  m[1084 + 8 + 2] = 0xF;
  m[1084 + 8 + 3] = 0x20;
  ASSERT_GT(64 * 31 * 16 / 19.0, modgen::kLongestPass_s);
  const modgen::PassTiming pass = modgen::MeasurePass(m);
  EXPECT_FALSE(pass.complete);
  EXPECT_FALSE(modgen::MeasurePass(std::vector<uint8_t>(100, 0)).complete);
}

}  // namespace
