// The module-file reader: where each part of the file lies for both layouts,
// the values the loader keeps, files that end early, pattern cells, and the
// verdict on files that are not modules the player plays.
#include "lib/modfile/module_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/mod_builder.h"

namespace {

using modfile::Playability;
using modfile::Signature;

TEST(ModuleFileLayout, SignatureDecidesTheLayout) {
  struct Case {
    const char* what;
    int built_samples;
    const char* tag;
    Signature signature;
    int sample_count;
    size_t header_bytes;
    size_t song_length_offset;
  };
  const Case cases[] = {
      {"M.K.", 31, "M.K.", Signature::kFourChannel, 31, 1084, 950},
      {"FLT4", 31, "FLT4", Signature::kFourChannel, 31, 1084, 950},
      {"lower-case m.k.", 31, "m.k.", Signature::kNone, 15, 600, 470},
      {"no signature", 15, "M.K.", Signature::kNone, 15, 600, 470},
      {"6CHN", 31, "6CHN", Signature::kRefused, 0, 0, 0},
      {"8CHN", 31, "8CHN", Signature::kRefused, 0, 0, 0},
      {"FLT8", 31, "FLT8", Signature::kRefused, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ModBuilder mod(c.built_samples, c.tag);
    mod.SetOrders({0, 1});
    std::vector<uint8_t> bytes = mod.Bytes();
    // The song length where the layout puts it, a different byte at the
    // other layout's place.
    bytes[950] = 9;
    bytes[470] = 5;
    const modfile::Module m = modfile::Read(bytes);
    EXPECT_EQ(m.signature, c.signature);
    EXPECT_EQ(m.sample_count, c.sample_count);
    EXPECT_EQ(m.header_bytes, c.header_bytes);
    EXPECT_EQ(m.samples.size(), static_cast<size_t>(c.sample_count));
    if (c.sample_count == 0) {
      EXPECT_FALSE(m.header_complete);
      continue;
    }
    EXPECT_TRUE(m.header_complete);
    EXPECT_EQ(m.song_length, c.song_length_offset == 950 ? 9 : 5);
    EXPECT_EQ(m.orders_offset(), c.song_length_offset + 2);
    EXPECT_EQ(m.pattern_offset(1), c.header_bytes + 1024);
  }
}

TEST(ModuleFileLayout, SampleBytesFollowThePatternsOfTheHighestOrder) {
  test::ModBuilder mod;
  mod.SetSongLength(2).SetOrder(0, 0).SetOrder(1, 1).SetOrder(100, 7);
  mod.SetSampleData(0, std::vector<uint8_t>(10, 0x11));
  mod.SetSampleData(2, std::vector<uint8_t>(6, 0x33));
  const std::vector<uint8_t> bytes = mod.Bytes();
  const modfile::Module m = modfile::Read(bytes);
  EXPECT_EQ(m.highest_pattern, 7) << "all 128 orders count, not only the song's";
  EXPECT_EQ(m.sample_offset(0), 1084u + 8 * 1024);
  EXPECT_EQ(m.sample_offset(1), m.sample_offset(0) + 10);
  EXPECT_EQ(m.sample_offset(2), m.sample_offset(1));  // sample 1 is empty
  EXPECT_EQ(m.needed_bytes(), bytes.size());
  EXPECT_EQ(m.sample_data(0).size(), 10u);
  EXPECT_EQ(m.sample_data(2)[5], 0x33);
  EXPECT_TRUE(m.sample_data(1).empty());
}

TEST(ModuleFileHeaders, ValuesAsTheLoaderKeepsThem) {
  struct Case {
    const char* what;
    int sample_count;
    test::SampleHeader header;
    uint8_t loaded_volume;
    uint16_t loaded_loop_start;
    uint16_t loaded_loop_length;
    uint32_t stated_loop_length;
  };
  const Case cases[] = {
      {"volume 64 stays", 31, {"", 4, 0, 64, 1, 2}, 64, 2, 4, 4},
      {"volume 65 gives 64", 31, {"", 4, 0, 65, 0, 0}, 64, 0, 0, 0},
      {"volume 255 gives 64", 31, {"", 4, 0, 255, 0, 0}, 64, 0, 0, 0},
      {"loop words doubled", 31, {"", 300, 0, 10, 100, 200}, 10, 200, 400, 400},
      {"doubled in 16 bits", 31, {"", 300, 0, 10, 0x8000, 0x8001}, 10, 0, 2, 0x10002},
      {"15 samples: loop in bytes", 15, {"", 300, 0, 10, 100, 200}, 10, 100, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ModBuilder mod(c.sample_count);
    mod.SetSample(0, c.header);
    const std::vector<uint8_t> bytes = mod.Bytes();
    const modfile::SampleHeader s = modfile::Read(bytes).samples.at(0);
    EXPECT_EQ(s.volume, c.header.volume);
    EXPECT_EQ(s.loaded_volume(), c.loaded_volume);
    EXPECT_EQ(s.loaded_loop_start(), c.loaded_loop_start);
    EXPECT_EQ(s.loaded_loop_length(), c.loaded_loop_length);
    EXPECT_EQ(s.loop_length_bytes(), c.stated_loop_length);
    EXPECT_EQ(s.length_bytes(), 2u * c.header.length_words);
  }
  // The finetune byte is kept whole, the name up to its first zero byte.
  test::ModBuilder mod;
  mod.SetSample(3, {std::string("kick\0drum", 9), 2, 0xF7, 64, 0, 0});
  mod.SetTitle("  song title  ");
  const std::vector<uint8_t> bytes = mod.Bytes();
  const modfile::Module m = modfile::Read(bytes);
  EXPECT_EQ(m.samples[3].finetune, 0xF7);
  EXPECT_EQ(m.samples[3].name, "kick");
  EXPECT_EQ(m.title, "  song title");
  EXPECT_EQ(std::memcmp(m.title_bytes.data(), "  song title  \0\0\0\0\0\0", 20), 0);
}

TEST(ModuleFileHeaders, AFileThatEndsEarlyIsReadAsFarAsItGoes) {
  const std::vector<uint8_t> whole = test::ModBuilder().Bytes();
  auto first = [&whole](size_t count) {
    return std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(count));
  };
  const std::vector<uint8_t> no_signature = first(1083);
  const modfile::Module cut = modfile::Read(no_signature);
  EXPECT_EQ(cut.signature, Signature::kUnread);
  EXPECT_EQ(cut.sample_count, 15) << "read as a 15-sample header, which it holds";
  EXPECT_TRUE(cut.header_complete);
  const std::vector<uint8_t> tiny = first(599);
  const modfile::Module short_header = modfile::Read(tiny);
  EXPECT_FALSE(short_header.header_complete);
  EXPECT_TRUE(short_header.samples.empty());
  EXPECT_FALSE(modfile::Read(first(1084 + 1023)).holds_pattern(0));
  EXPECT_TRUE(modfile::Read(whole).holds_pattern(0));
}

TEST(ModuleFileCells, DecodedFromTheFileForm) {
  test::ModBuilder mod;
  mod.SetRawCell(0, 0, 0, 0x10, 0x00, 0xF0, 0x00);  // sample 31
  mod.SetRawCell(0, 0, 1, 0xE0, 0x00, 0x00, 0x00);  // of byte 0 only bit 4 is the sample's
  mod.SetRawCell(0, 63, 3, 0x1F, 0xFF, 0x2C, 0x7F);
  const std::vector<uint8_t> bytes = mod.Bytes();
  const modfile::Module m = modfile::Read(bytes);
  EXPECT_EQ(m.cell(0, 0, 0).sample, 31);
  EXPECT_EQ(m.cell(0, 0, 1).sample, 0);
  EXPECT_EQ(m.cell(0, 0, 1).period, 0);
  const modfile::Cell last = m.cell(0, 63, 3);
  EXPECT_EQ(last.sample, 0x12);
  EXPECT_EQ(last.period, 0xFFF);
  EXPECT_EQ(last.effect, 0xC);
  EXPECT_EQ(last.param, 0x7F);
  EXPECT_THROW(m.cell(1, 0, 0), std::out_of_range);
  EXPECT_THROW(m.cell(0, 64, 0), std::out_of_range);
}

// A looped square wave, so a module has something to play.
test::ModBuilder WithSample(test::ModBuilder mod) {
  std::vector<uint8_t> square(64);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i < 32 ? 0x40 : 0xC0;
  mod.SetSampleData(0, square, 48);
  mod.Header(0).loop_start = 0;
  mod.Header(0).loop_length = 32;  // words
  return mod;
}

TEST(ModuleInspection, TellsModulesFromOtherFiles) {
  auto bytes = [](const test::ModBuilder& m) { return m.Bytes(); };
  test::ModBuilder good = WithSample(test::ModBuilder());
  std::vector<uint8_t> xm(4000, 0);
  std::memcpy(xm.data(), "Extended Module: ", 17);
  std::vector<uint8_t> s3m(4000, 0);
  std::memcpy(s3m.data() + 44, "SCRM", 4);
  std::vector<uint8_t> cut = bytes(good);
  cut.pop_back();
  test::ModBuilder pattern_100;
  pattern_100.SetOrders({0, 100});
  test::ModBuilder empty_song;
  empty_song.SetSongLength(0);
  std::vector<uint8_t> noise(5000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 167 + 13);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Playability playability;
  };
  const Case cases[] = {
      {"31 samples", bytes(good), Playability::kPlayable},
      {"FLT4", bytes(test::ModBuilder(31, "FLT4")), Playability::kPlayable},
      {"15 samples", bytes(test::ModBuilder(15)), Playability::kPlayable},
      {"empty", {}, Playability::kNotAModule},
      {"cut short", cut, Playability::kNotAModule},
      {"XM", xm, Playability::kNotAModule},
      {"S3M", s3m, Playability::kNotAModule},
      {"noise", noise, Playability::kNotAModule},
      {"larger than a module", std::vector<uint8_t>(modfile::kLargestModuleBytes + 1),
       Playability::kNotAModule},
      {"8CHN", bytes(test::ModBuilder(31, "8CHN")), Playability::kRefused},
      {"6CHN", bytes(test::ModBuilder(31, "6CHN")), Playability::kRefused},
      {"FLT8", bytes(test::ModBuilder(31, "FLT8")), Playability::kRefused},
      {"pattern 100", bytes(pattern_100), Playability::kRefused},
      {"song length 0", bytes(empty_song), Playability::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const modfile::Verdict v = modfile::Inspect(modfile::Read(c.bytes));
    EXPECT_EQ(v.playability, c.playability) << v.reason;
    EXPECT_EQ(v.reason.empty(), c.playability == Playability::kPlayable);
  }
  EXPECT_EQ(modfile::NoteName(1), "C-1");
  EXPECT_EQ(modfile::NoteName(14), "C#2");
  EXPECT_EQ(modfile::NoteName(36), "B-3");
  EXPECT_EQ(modfile::NoteName(0), "---");
}

}  // namespace
