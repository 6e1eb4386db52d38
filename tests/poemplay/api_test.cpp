// libpoemplay through poemplay.h: the same samples as modrender's files for
// every kind of stream, the facts, the errors (each a status with
// modrender's words, a failed render failing again, wrong calls refused
// without harm), and handles rendering at once on several threads.
#include <gtest/gtest.h>
#include <poemplay.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "record/process.h"
#include "record/show_run.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

// A short song with a loud note (a volume above 64) and a pattern break
// after 16 rows.
std::vector<uint8_t> ShortSong() {
  test::ModBuilder mod;
  mod.SetTitle("short song");
  std::vector<uint8_t> square(64);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i < 32 ? 0x40 : 0xC0;
  mod.SetSampleData(0, square, 48);
  mod.Header(0).name = "square";
  mod.Header(0).finetune = 0x0D;  // -3
  mod.Header(0).loop_start = 0;
  mod.Header(0).loop_length = 32;
  mod.SetOrders({0, 0});
  for (int row = 0; row < 16; row += 2) mod.SetNote(0, row, row % 4, 1, 12 + row);
  mod.SetNote(0, 4, 0, 1, 16, 0xC, 0x50);
  mod.SetCell(0, 15, 2, 0, 0, 0xD, 0x00);
  return mod.Bytes();
}

struct Handle {
  poemplay_handle* h = nullptr;
  ~Handle() { poemplay_close(&h); }
};

// Everything a handle renders, in blocks of `block` frames.
std::vector<uint8_t> RenderAll(poemplay_handle* h, size_t block, int* status = nullptr) {
  poemplay_format format;
  EXPECT_EQ(poemplay_get_format(h, &format), POEMPLAY_OK);
  std::vector<uint8_t> all;
  std::vector<uint8_t> buffer(block * format.frame_bytes);
  for (;;) {
    size_t got = 0;
    const int s = poemplay_render(h, buffer.data(), block, &got);
    if (status) *status = s;
    if (s != POEMPLAY_OK) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + long(got * format.frame_bytes));
    if (got < block) break;
  }
  return all;
}

test::WavFile Modrender(const std::string& module, const std::vector<std::string>& options,
                        const fs::path& wav) {
  test::ProgramRun run;
  run.args = {test::BinaryDir() + "/modrender", "-q", module, "-o", wav.string()};
  run.args.insert(run.args.end(), options.begin(), options.end());
  const test::ProgramResult r = test::RunProgram(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return test::ParseWav(test::ReadText(wav));
}

struct StreamCase {
  const char* name;
  int device;
  uint32_t rate_hz;
  double seconds;
  uint32_t loops;
  std::vector<std::string> modrender;  // the same render's options
};

TEST(PoemplayApi, EveryStreamHasTheSamplesOfModrendersFile) {
  test::TempDir dir;
  const std::string song = dir.Write("song.mod", ShortSong());
  const StreamCase cases[] = {
      {"sb", POEMPLAY_DEVICE_SB, 0, 0, 2, {"--loops", "2"}},
      {"gus", POEMPLAY_DEVICE_GUS, 0, 0, 1, {"--device", "gus"}},
      {"sb 22050", POEMPLAY_DEVICE_SB, 22050, 0, 1, {"--rate", "22050"}},
      {"gus 48000, 1.7 s",
       POEMPLAY_DEVICE_GUS,
       48000,
       1.7,
       1,
       {"--device", "gus", "--rate", "48000", "--seconds", "1.7"}},
      {"sb 3.3 s", POEMPLAY_DEVICE_SB, 0, 3.3, 1, {"--seconds", "3.3"}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::WavFile wav = Modrender(song, c.modrender, dir.path() / "x.wav");
    ASSERT_TRUE(wav.ok);
    fs::remove(dir.path() / "x.wav");
    for (int keep : {1, 0}) {
      poemplay_config config;
      poemplay_config_init(&config);
      config.device = c.device;
      config.rate_hz = c.rate_hz;
      config.seconds = c.seconds;
      config.loops = c.loops;
      config.keep_channels = keep;
      Handle h;
      ASSERT_EQ(poemplay_open_file(song.c_str(), &config, &h.h), POEMPLAY_OK)
          << poemplay_message(h.h);
      poemplay_format format;
      ASSERT_EQ(poemplay_get_format(h.h, &format), POEMPLAY_OK);
      EXPECT_EQ(format.rate_hz, wav.rate_hz);
      EXPECT_EQ(format.bits, wav.bits);
      std::vector<uint8_t> expected = wav.data;
      if (keep == 0 && wav.bits == 16 && wav.channels == 1) {
        // Stereo from a mono render: each sample twice.
        expected.clear();
        for (size_t i = 0; i + 1 < wav.data.size(); i += 2) {
          for (int twice = 0; twice < 2; ++twice)
            expected.insert(expected.end(), {wav.data[i], wav.data[i + 1]});
        }
        EXPECT_EQ(format.channels, 2);
      } else {
        EXPECT_EQ(format.channels, wav.channels);
      }
      if (c.seconds > 0) {
        EXPECT_EQ(uint64_t(format.frames) * format.frame_bytes, expected.size());
      }
      // An odd block size: the frames do not depend on how they are asked for.
      const std::vector<uint8_t> got = RenderAll(h.h, 777);
      EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
      poemplay_report report;
      EXPECT_EQ(poemplay_get_report(h.h, &report), POEMPLAY_OK);
      EXPECT_EQ(report.ended, 1);
      EXPECT_EQ(report.frames * format.frame_bytes, expected.size());
      uint64_t frames = 0;
      double seconds = 0;
      EXPECT_EQ(poemplay_position(h.h, &frames, &seconds), POEMPLAY_OK);
      EXPECT_EQ(frames, report.frames);
      EXPECT_NEAR(seconds, double(frames) / format.exact_rate_hz, 1e-9);
      // After the end: nothing more, and no error.
      size_t more = 1;
      uint8_t byte[8];
      EXPECT_EQ(poemplay_render(h.h, byte, 1, &more), POEMPLAY_OK);
      EXPECT_EQ(more, 0u);
    }
  }
}

TEST(PoemplayApi, TellsTheFactsTheEffectsAndTheLimits) {
  const std::vector<uint8_t> song = ShortSong();
  Handle h;
  ASSERT_EQ(poemplay_open_memory(song.data(), song.size(), nullptr, &h.h), POEMPLAY_OK);
  poemplay_facts facts;
  ASSERT_EQ(poemplay_get_facts(h.h, &facts), POEMPLAY_OK);
  EXPECT_EQ(facts.plays, 1);
  EXPECT_STREQ(facts.title, "short song");
  EXPECT_STREQ(facts.signature, "M.K.");
  EXPECT_EQ(facts.sample_count, 31);
  EXPECT_EQ(facts.song_length, 2);
  EXPECT_EQ(facts.patterns, 1);
  EXPECT_EQ(facts.file_bytes, song.size());
  poemplay_sample s;
  ASSERT_EQ(poemplay_get_sample(h.h, 0, &s), POEMPLAY_OK);
  EXPECT_STREQ(s.name, "square");
  EXPECT_EQ(s.length, 64u);
  EXPECT_EQ(s.loop_length, 64u);
  EXPECT_EQ(s.finetune, -3);
  EXPECT_EQ(s.volume, 48);
  EXPECT_EQ(poemplay_get_sample(h.h, 31, &s), POEMPLAY_ERR_USAGE);
  // Two orders of 16 rows of speed 6: 32 x 6 x 322 interrupts.
  double pass_s = 0;
  ASSERT_EQ(poemplay_pass_seconds(h.h, &pass_s), POEMPLAY_OK);
  EXPECT_NEAR(pass_s, 32 * 6 * 322 / (1193182.0 / 74), 0.002);
  RenderAll(h.h, 1 << 16);
  EXPECT_STREQ(poemplay_effects(h.h), "C,D");
  const char* name = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(poemplay_get_limit(h.h, 0, &name, &count), POEMPLAY_OK);
  EXPECT_STREQ(name, "MixVolumeLimited");
  EXPECT_GT(count, 0u);
  EXPECT_EQ(poemplay_get_limit(h.h, 1, &name, &count), POEMPLAY_ERR_USAGE);
  EXPECT_EQ(poemplay_note(h.h, 0), nullptr);
}

TEST(PoemplayApi, ALastSampleCutShortPlaysAsSilenceWithANoteUnlessStrict) {
  std::vector<uint8_t> song = ShortSong();
  song.resize(song.size() - 10);
  for (int strict : {0, 1}) {
    poemplay_config config;
    poemplay_config_init(&config);
    config.strict = strict;
    Handle h;
    ASSERT_EQ(poemplay_open_memory(song.data(), song.size(), &config, &h.h), POEMPLAY_OK);
    poemplay_facts facts;
    ASSERT_EQ(poemplay_get_facts(h.h, &facts), POEMPLAY_OK);
    EXPECT_EQ(facts.plays, strict ? 0 : 1);
    EXPECT_EQ(facts.missing_bytes, strict ? 0u : 10u);
    if (strict) {
      EXPECT_EQ(facts.refusal, POEMPLAY_ERR_NOT_A_MODULE);
      continue;
    }
    ASSERT_NE(poemplay_note(h.h, 0), nullptr);
    EXPECT_STREQ(poemplay_note(h.h, 0),
                 "its last sample is cut short by 10 bytes; the missing bytes play as silence");
    const char* name = nullptr;
    uint64_t count = 0;
    ASSERT_EQ(poemplay_get_limit(h.h, 0, &name, &count), POEMPLAY_OK);
    EXPECT_STREQ(name, "MissingSampleBytes");
    EXPECT_EQ(count, 10u);
  }
}

TEST(PoemplayApi, FailuresAreStatusesWithModrendersWords) {
  test::TempDir dir;
  test::ModBuilder six(31, "6CHN");
  six.SetOrders({0});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int status;
    const char* words;
  } cases[] = {
      {"empty", {}, POEMPLAY_ERR_NOT_A_MODULE, "empty"},
      {"text", std::vector<uint8_t>(700, 'x'), POEMPLAY_ERR_NOT_A_MODULE, ""},
      {"6CHN", six.Bytes(), POEMPLAY_ERR_REFUSED, "6CHN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(std::string(c.name) + ".mod", c.bytes);
    test::ProgramRun run;
    run.args = {test::BinaryDir() + "/modrender", "-q", path, "-o",
                (dir.path() / "x.wav").string()};
    const test::ProgramResult r = test::RunProgram(run);
    EXPECT_EQ(r.exit_code, c.status);
    Handle h;
    // The module opens; its facts say why it does not play.
    ASSERT_EQ(poemplay_open_file(path.c_str(), nullptr, &h.h), POEMPLAY_OK);
    poemplay_facts facts;
    ASSERT_EQ(poemplay_get_facts(h.h, &facts), POEMPLAY_OK);
    EXPECT_EQ(facts.plays, 0);
    EXPECT_EQ(facts.refusal, c.status);
    EXPECT_NE(std::string(facts.reason).find(c.words), std::string::npos) << facts.reason;
    // Rendering fails with modrender's line (without the program's name),
    // again on every later call.
    uint8_t buffer[64];
    size_t got = 7;
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(poemplay_render(h.h, buffer, 64, &got), c.status);
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(poemplay_status(h.h), c.status);
      EXPECT_EQ("modrender: " + std::string(poemplay_message(h.h)) + "\n", r.err);
    }
  }
  // A file that cannot be read does not open.
  Handle missing;
  const std::string path = (dir.path() / "missing.mod").string();
  EXPECT_EQ(poemplay_open_file(path.c_str(), nullptr, &missing.h), POEMPLAY_ERR_NO_INPUT);
  ASSERT_NE(missing.h, nullptr);
  EXPECT_EQ(std::string(poemplay_message(missing.h)),
            "\"" + path + "\": cannot open it: No such file or directory");
  poemplay_facts facts;
  EXPECT_EQ(poemplay_get_facts(missing.h, &facts), POEMPLAY_ERR_NO_INPUT);
  Handle folder;
  EXPECT_EQ(poemplay_open_file(dir.str().c_str(), nullptr, &folder.h), POEMPLAY_ERR_NO_INPUT);
  EXPECT_NE(std::string(poemplay_message(folder.h)).find("it is a folder, not a file"),
            std::string::npos);
}

TEST(PoemplayApi, WrongCallsAreRefusedAndChangeNothing) {
  const std::vector<uint8_t> song = ShortSong();
  struct Wrong {
    const char* name;
    void (*set)(poemplay_config&);
  } configs[] = {
      {"device 9", [](poemplay_config& c) { c.device = 9; }},
      {"volume 65", [](poemplay_config& c) { c.volume = 65; }},
      {"rate 7999", [](poemplay_config& c) { c.rate_hz = 7999; }},
      {"rate 192001", [](poemplay_config& c) { c.rate_hz = 192001; }},
      {"loops 0", [](poemplay_config& c) { c.loops = 0; }},
      {"loops 1001", [](poemplay_config& c) { c.loops = 1001; }},
      {"seconds -1", [](poemplay_config& c) { c.seconds = -1; }},
      {"seconds NaN", [](poemplay_config& c) { c.seconds = std::nan(""); }},
      {"seconds 86401", [](poemplay_config& c) { c.seconds = 86401; }},
      {"size 8", [](poemplay_config& c) { c.size = 8; }},
  };
  for (const Wrong& w : configs) {
    SCOPED_TRACE(w.name);
    poemplay_config config;
    poemplay_config_init(&config);
    w.set(config);
    Handle h;
    EXPECT_EQ(poemplay_open_memory(song.data(), song.size(), &config, &h.h), POEMPLAY_ERR_USAGE);
    EXPECT_STRNE(poemplay_message(h.h), "");
    uint8_t byte;
    EXPECT_EQ(poemplay_render(h.h, &byte, 1, nullptr), POEMPLAY_ERR_USAGE);
  }

  EXPECT_EQ(poemplay_open_memory(song.data(), song.size(), nullptr, nullptr), POEMPLAY_ERR_USAGE);
  EXPECT_EQ(poemplay_render(nullptr, nullptr, 1, nullptr), POEMPLAY_ERR_USAGE);
  EXPECT_EQ(poemplay_status(nullptr), POEMPLAY_ERR_USAGE);
  poemplay_facts facts;
  EXPECT_EQ(poemplay_get_facts(nullptr, &facts), POEMPLAY_ERR_USAGE);
  Handle none;
  EXPECT_EQ(poemplay_open_memory(nullptr, 10, nullptr, &none.h), POEMPLAY_ERR_USAGE);

  Handle h;
  ASSERT_EQ(poemplay_open_memory(song.data(), song.size(), nullptr, &h.h), POEMPLAY_OK);
  std::vector<uint8_t> first(100);
  size_t got = 9;
  EXPECT_EQ(poemplay_render(h.h, nullptr, 100, &got), POEMPLAY_ERR_USAGE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(poemplay_render(h.h, first.data(), 0, &got), POEMPLAY_ERR_USAGE);
  EXPECT_EQ(poemplay_get_facts(h.h, nullptr), POEMPLAY_ERR_USAGE);
  // The handle is as good as new: its render is the whole render.
  EXPECT_EQ(poemplay_status(h.h), POEMPLAY_OK);
  Handle fresh;
  ASSERT_EQ(poemplay_open_memory(song.data(), song.size(), nullptr, &fresh.h), POEMPLAY_OK);
  EXPECT_EQ(RenderAll(h.h, 4096), RenderAll(fresh.h, 4096));

  // Closing twice: the second sees no handle.
  EXPECT_EQ(poemplay_close(&h.h), POEMPLAY_OK);
  EXPECT_EQ(h.h, nullptr);
  EXPECT_EQ(poemplay_close(&h.h), POEMPLAY_ERR_USAGE);
  EXPECT_EQ(poemplay_close(nullptr), POEMPLAY_ERR_USAGE);
}

TEST(PoemplayApi, ClosingDuringALongRenderEndsIt) {
  const std::vector<uint8_t> song = ShortSong();
  poemplay_config config;
  poemplay_config_init(&config);
  config.device = POEMPLAY_DEVICE_GUS;
  config.loops = 1000;
  Handle h;
  ASSERT_EQ(poemplay_open_memory(song.data(), song.size(), &config, &h.h), POEMPLAY_OK);
  std::vector<int16_t> block(2 * 1000);
  size_t got = 0;
  ASSERT_EQ(poemplay_render(h.h, block.data(), 1000, &got), POEMPLAY_OK);
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(poemplay_close(&h.h), POEMPLAY_OK);
}

TEST(PoemplayApi, HandlesOnFourThreadsRenderWhatEachDoesAlone) {
  const std::vector<uint8_t> song = ShortSong();
  const int devices[] = {POEMPLAY_DEVICE_SB, POEMPLAY_DEVICE_GUS, POEMPLAY_DEVICE_DAC,
                         POEMPLAY_DEVICE_SB};
  auto render = [&](int device, uint32_t rate_hz) {
    poemplay_config config;
    poemplay_config_init(&config);
    config.device = device;
    config.rate_hz = rate_hz;
    Handle h;
    EXPECT_EQ(poemplay_open_memory(song.data(), song.size(), &config, &h.h), POEMPLAY_OK);
    return RenderAll(h.h, 5000);
  };
  std::vector<std::vector<uint8_t>> alone;
  for (int i = 0; i < 4; ++i) alone.push_back(render(devices[i], i == 3 ? 32000 : 0));
  // The DAC's stream is the Sound Blaster's bytes.
  EXPECT_EQ(alone[2], alone[0]);
  std::vector<std::vector<uint8_t>> together(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { together[size_t(i)] = render(devices[i], i == 3 ? 32000 : 0); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(together[size_t(i)] == alone[size_t(i)]) << i;
}

}  // namespace
