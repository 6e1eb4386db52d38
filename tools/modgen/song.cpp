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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib/modfile/module_file.h"
#include "tools/modgen/instruments.h"

namespace modgen {
namespace {

using modfile::kNotePeriods;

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

}  // namespace modgen
