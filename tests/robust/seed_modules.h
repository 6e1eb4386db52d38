// Small generated modules that reach every part of the loader and both
// sequencers: both 31-sample signatures and the 15-sample form, every effect
// command (E0..EF included), looped, unlooped and empty samples, loops at
// and beyond the stored bytes, finetunes above 15, jumps, breaks, loops and
// delays, and the files the loader refuses. They seed the fuzz corpora and
// are checked by the robustness tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "support/mod_builder.h"

namespace seeds {

struct SeedModule {
  std::string name;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> Sine(size_t count, double amplitude) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * double(i) / double(count));
    bytes[i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(v)));
  }
  return bytes;
}

inline std::vector<uint8_t> Noise(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

// The samples every seed shares, as cells name them (1-based). Loop values
// are in the file's units: words for a 31-sample file, bytes for 15.
inline void AddSamples(test::ModBuilder& mod, bool words) {
  const uint16_t unit = words ? 2 : 1;
  test::SampleHeader h;
  // 1: a looped sine, loop over all of it.
  h.length_words = 32;
  h.volume = 48;
  h.loop_start = 0;
  h.loop_length = static_cast<uint16_t>(64 / unit);
  mod.SetSample(0, h, Sine(64, 100));
  // 2: an unlooped burst.
  mod.SetSampleData(1, Noise(400, 7), 64);
  // 3: empty, with a loop that cannot be one.
  h = {};
  h.volume = 20;
  h.loop_length = 4;
  mod.SetSample(2, h);
  // 4: a loop that runs past the stored bytes.
  h = {};
  h.length_words = 20;
  h.volume = 64;
  h.loop_start = static_cast<uint16_t>(30 / unit);
  h.loop_length = static_cast<uint16_t>(40 / unit);
  mod.SetSample(3, h, Sine(40, 60));
  // 5: finetune 15 (arpeggios beyond the last row), volume above 64.
  h = {};
  h.length_words = 16;
  h.finetune = 0x0F;
  h.volume = 80;
  h.loop_start = 0;
  h.loop_length = static_cast<uint16_t>(32 / unit);
  mod.SetSample(4, h, Sine(32, 120));
  // 6: a finetune byte above 15.
  mod.SetSampleData(5, Noise(100, 99), 40, 0x1F);
  // 7: a loop of two bytes (too short to loop).
  h = {};
  h.length_words = 25;
  h.volume = 50;
  h.loop_start = 0;
  h.loop_length = static_cast<uint16_t>(2 / unit);
  mod.SetSample(6, h, Sine(50, 90));
  // 8: a loop that starts past the stored bytes.
  h = {};
  h.length_words = 10;
  h.volume = 64;
  h.loop_start = static_cast<uint16_t>(40 / unit);
  h.loop_length = static_cast<uint16_t>(8 / unit);
  mod.SetSample(7, h, Sine(20, 50));
}

// Pattern 0: every effect command once, with notes on the way.
inline void AddEffectPattern(test::ModBuilder& mod, int p) {
  struct Cell {
    int row, channel, sample, note;
    uint8_t effect, param;
  };
  const Cell cells[] = {
      {0, 0, 1, 12, 0x0, 0x37},  {0, 1, 2, 24, 0x1, 0x08},  {0, 2, 4, 5, 0x2, 0x10},
      {0, 3, 5, 30, 0x0, 0xC7},  {1, 3, 1, 0, 0xF, 0x03},   {2, 0, 2, 10, 0x3, 0x20},
      {3, 0, 0, 0, 0x3, 0x00},   {4, 1, 1, 14, 0x4, 0x48},  {5, 1, 0, 0, 0x4, 0x00},
      {6, 2, 1, 20, 0x5, 0x02},  {7, 2, 0, 0, 0x6, 0x20},   {8, 3, 6, 16, 0x7, 0x6F},
      {9, 3, 0, 0, 0x8, 0x80},   {10, 0, 2, 18, 0x9, 0x01}, {11, 0, 0, 0, 0xA, 0x0F},
      {12, 0, 0, 0, 0xA, 0xF0},  {13, 1, 1, 0, 0xC, 0xFF},  {14, 1, 0, 0, 0xC, 0x20},
      {15, 2, 1, 8, 0xE, 0x01},  {16, 2, 0, 0, 0xE, 0x1F},  {17, 2, 0, 0, 0xE, 0x2F},
      {18, 3, 7, 3, 0xE, 0x31},  {19, 3, 0, 0, 0xE, 0x41},  {20, 3, 0, 0, 0xE, 0x51},
      {21, 0, 1, 22, 0xE, 0x60}, {22, 0, 0, 0, 0xE, 0x71},  {23, 0, 0, 0, 0xE, 0x62},
      {24, 1, 2, 12, 0xE, 0x81}, {25, 1, 2, 12, 0xE, 0x93}, {26, 1, 0, 0, 0xE, 0xA8},
      {27, 1, 0, 0, 0xE, 0xB5},  {28, 2, 1, 15, 0xE, 0xC2}, {29, 2, 1, 15, 0xE, 0xD2},
      {30, 2, 0, 0, 0xE, 0xE2},  {31, 2, 0, 0, 0xE, 0xF1},  {32, 3, 8, 9, 0x0, 0x00},
      {33, 0, 0, 0, 0xF, 0x20},  {34, 0, 0, 0, 0xF, 0xFF},  {35, 0, 0, 0, 0xF, 0x7D},
      {36, 1, 3, 6, 0x0, 0x00},  {37, 2, 4, 35, 0x0, 0xFF}, {38, 3, 5, 33, 0x0, 0xEF},
      {40, 0, 2, 28, 0x9, 0xFF}, {41, 1, 1, 0, 0xE, 0x90},  {42, 2, 0, 0, 0xF, 0x00},
      {43, 3, 1, 1, 0xF, 0x06},  {63, 0, 0, 0, 0xD, 0x00},
  };
  for (const Cell& c : cells) {
    mod.SetNote(p, c.row, c.channel, static_cast<uint8_t>(c.sample), c.note == 0 ? -1 : c.note,
                c.effect, c.param);
  }
}

// Pattern 1: the song position: a break to a row, a loop, a delay and a
// jump; periods between and beyond the table entries.
inline void AddPositionPattern(test::ModBuilder& mod, int p, uint8_t jump_to) {
  mod.SetNote(p, 0, 0, 2, 0, 0x0, 0x00);
  mod.SetCell(p, 1, 1, 1, 900, 0x0, 0x00);    // above the first entry
  mod.SetCell(p, 2, 2, 1, 830, 0x0, 0x00);    // between two entries
  mod.SetCell(p, 3, 3, 1, 112, 0x0, 0x00);    // above the highest pitch
  mod.SetCell(p, 4, 0, 17, 4095, 0x0, 0x00);  // a sample number above 15
  mod.SetNote(p, 5, 1, 31, 12, 0xE, 0x60);
  mod.SetNote(p, 6, 2, 1, 12, 0xE, 0x1F);
  mod.SetNote(p, 7, 1, 0, -1, 0xE, 0x62);
  mod.SetNote(p, 8, 3, 1, 0, 0xE, 0xE3);
  mod.SetNote(p, 9, 0, 0, -1, 0xD, 0x32);
  mod.SetNote(p, 32, 0, 1, 20, 0xB, jump_to);
  mod.SetNote(p, 32, 1, 0, -1, 0xD, 0x16);
  mod.SetNote(p, 33, 0, 0, -1, 0xD, 0x99);
}

// Pattern 2: repeated fine slides past the period table, and a note on a
// sample that has no bytes.
inline void AddSlidePattern(test::ModBuilder& mod, int p) {
  mod.SetNote(p, 0, 0, 1, 35, 0x0, 0x00);
  mod.SetNote(p, 0, 1, 2, 0, 0x0, 0x00);
  mod.SetNote(p, 0, 2, 3, 12, 0x0, 0x00);
  for (int row = 1; row < 40; ++row) {
    mod.SetNote(p, row, 0, 0, -1, 0xE, 0x1F);
    mod.SetNote(p, row, 1, 0, -1, 0xE, 0x2F);
    mod.SetNote(p, row, 3, 0, -1, 0x4, 0xFF);
  }
  mod.SetNote(p, 40, 0, 0, -1, 0x6, 0x0F);
  mod.SetNote(p, 41, 1, 0, -1, 0x5, 0xF0);
}

inline std::vector<uint8_t> FullModule(int sample_count, const char* signature) {
  test::ModBuilder mod(sample_count, signature);
  mod.SetTitle("seed module");
  AddSamples(mod, sample_count == 31);
  AddEffectPattern(mod, 0);
  AddPositionPattern(mod, 1, 2);
  AddSlidePattern(mod, 2);
  mod.SetOrders({0, 1, 2, 1});
  mod.SetOrder(6, 3);  // a pattern only past the song's end
  return mod.Bytes();
}

// A song that goes past the 128 orders: order 0 (pattern 1) jumps to order
// 127 (pattern 2), which either breaks to the next order, so that the order
// index of a song 10 orders long runs into 128, or jumps to order 200 at once
// in a song said to be 200 orders long.
inline std::vector<uint8_t> JumpModule(bool jump_at_once) {
  test::ModBuilder mod;
  AddSamples(mod, true);
  mod.SetNote(1, 0, 0, 1, 12, 0xB, 0x7F);
  mod.SetNote(2, 0, 1, 2, 20);
  if (jump_at_once) {
    mod.SetNote(2, 32, 2, 1, 8, 0xB, 0xC8);
  } else {
    mod.SetNote(2, 32, 2, 1, 8, 0xD, 0x00);  // the order after 127
  }
  mod.SetSongLength(jump_at_once ? 200 : 10).SetOrder(0, 1).SetOrder(127, 2);
  mod.SetPatternCount(3);
  return mod.Bytes();
}

// The loader's refusals: channel counts, song length 0, a pattern number
// beyond the blocks, and a sample of 32768 words.
inline std::vector<SeedModule> RefusedModules() {
  std::vector<SeedModule> out;
  for (const char* sig : {"6CHN", "8CHN", "FLT8"}) {
    test::ModBuilder mod(31, sig);
    mod.SetSampleData(0, Sine(32, 50));
    out.push_back({std::string("refused_") + sig + ".mod", mod.Bytes()});
  }
  test::ModBuilder zero;
  zero.SetSampleData(0, Sine(32, 50)).SetSongLength(0);
  out.push_back({"refused_song_length_0.mod", zero.Bytes()});
  test::ModBuilder pattern;
  pattern.SetSampleData(0, Sine(32, 50)).SetOrders({0}).SetOrder(90, 100).SetPatternCount(1);
  out.push_back({"refused_pattern_100.mod", pattern.Bytes()});
  test::ModBuilder big;
  test::SampleHeader h;
  h.length_words = 0x8000;
  big.SetSample(2, h).SetOrders({0});
  out.push_back({"refused_sample_32768_words.mod", big.Bytes()});
  return out;
}

// Every seed, with the shipped module when `poemtune_path` can be read.
inline std::vector<SeedModule> SeedModules(const std::string& poemtune_path) {
  std::vector<SeedModule> out;
  out.push_back({"effects_mk.mod", FullModule(31, "M.K.")});
  out.push_back({"effects_flt4.mod", FullModule(31, "FLT4")});
  out.push_back({"effects_15_samples.mod", FullModule(15, "M.K.")});
  out.push_back({"effects_lowercase_mk.mod", FullModule(31, "m.k.")});
  out.push_back({"runs_past_the_orders.mod", JumpModule(false)});
  out.push_back({"jumps_past_the_orders.mod", JumpModule(true)});
  for (SeedModule& refused : RefusedModules()) out.push_back(std::move(refused));
  std::ifstream shipped(poemtune_path, std::ios::binary);
  if (shipped) {
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(shipped)),
                               std::istreambuf_iterator<char>());
    out.push_back({"poemtune.mod", std::move(bytes)});
  }
  return out;
}

}  // namespace seeds
