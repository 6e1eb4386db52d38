#include "host/common/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "record/process.h"
#include "support/child_process.h"
#include "support/mod_builder.h"

namespace {

bool Parse(std::vector<std::string> args, host::Options& o, std::string& error) {
  const host::Status parsed = host::ParseOptions(args, o);
  if (!parsed) {
    EXPECT_EQ(parsed.code(), host::exit_code::kUsage);
  }
  error = parsed.message();
  return parsed.ok();
}

TEST(Options, ReadsEveryOption) {
  host::Options o;
  std::string error;
  ASSERT_TRUE(Parse({"--headless",
                     "--fast",
                     "--screenshot",
                     "1.5=a.png",
                     "--screenshot=20=b.png",
                     "--frames",
                     "out",
                     "--wav",
                     "s.wav",
                     "--timeline",
                     "--rtc",
                     "2024-02-29 23:59:58",
                     "--memory",
                     "200",
                     "--dos-dir",
                     "d",
                     "--sb-port",
                     "0x230",
                     "--dac-port",
                     "278h",
                     "--gus-port",
                     "260",
                     "--gus-memory=512",
                     "--cpu-speed",
                     "2.5",
                     "--type-pace",
                     "0",
                     "--video",
                     "v.mp4",
                     "--video-size",
                     "640x480",
                     "--video-quality",
                     "low",
                     "--force"},
                    o, error))
      << error;
  EXPECT_TRUE(o.headless && o.fast && o.timeline && o.force);
  ASSERT_EQ(o.screenshots.size(), 2u);
  EXPECT_DOUBLE_EQ(o.screenshots[0].time_s, 1.5);
  EXPECT_EQ(o.screenshots[1].path, "b.png");
  EXPECT_EQ(o.frames_dir, "out");
  EXPECT_EQ(o.wav_path, "s.wav");
  ASSERT_TRUE(o.machine.rtc_start.has_value());
  EXPECT_EQ(o.machine.rtc_start->tm_year, 124);
  EXPECT_EQ(o.machine.rtc_start->tm_mon, 1);
  EXPECT_EQ(o.machine.rtc_start->tm_sec, 58);
  EXPECT_EQ(o.machine.memory_kib, 200u);
  EXPECT_EQ(o.machine.dos_directory, "d");
  EXPECT_EQ(o.machine.sb.port, 0x230);
  EXPECT_EQ(o.machine.dac.port, 0x278);
  EXPECT_EQ(o.machine.gus.port, 0x260);
  EXPECT_EQ(o.machine.gus.memory_kib, 512u);
  EXPECT_DOUBLE_EQ(o.machine.cpu_speed, 2.5);
  EXPECT_EQ(o.machine.type_pace_ms, 0u);
  EXPECT_EQ(std::pair(o.video_width, o.video_height), std::pair(640, 480));
  EXPECT_EQ(o.video_crf, 28);

  host::Options defaults;
  ASSERT_TRUE(Parse({"--no-sb", "--no-gus"}, defaults, error));
  EXPECT_FALSE(defaults.machine.sb.present || defaults.machine.gus.present);
  EXPECT_EQ(defaults.machine.memory_kib, 640u);
  EXPECT_EQ(defaults.machine.type_pace_ms, host::kDefaultTypePaceMs);
}

TEST(Options, RefusesBadValuesWithAMessageNamingTheOption) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--wav"},
      {"--fast=1"},
      {"--screenshot", "a.png"},
      {"--screenshot", "-1=a.png"},
      {"--screenshot", "x=a.png"},
      {"--screenshot", "1="},
      {"--wav", "a.wav", "--screenshot", "1=a.wav"},
      {"--rtc", "2023-02-29 00:00:00"},
      {"--rtc", "2024-01-01 24:00:00"},
      {"--rtc", "2024-1-1 0:0:0"},
      {"--memory", "0"},
      {"--memory", "641"},
      {"--memory", "12k"},
      {"--sb-port", "225"},
      {"--sb-port", "270"},
      {"--gus-port", "zz"},
      {"--dac-port", "3C8"},
      {"--gus-memory", "768"},
      {"--cpu-speed", "0"},
      {"--cpu-speed", "nan"},
      {"--type-pace", "5001"},
      {"--type-pace", "-1"},
      {"--video", "v.mp4", "--video-size", "640x400"},  // not 4:3
      {"--video", "v.mp4", "--video-size", "322x241"},  // odd
      {"--video", "v.mp4", "--video-size", "4000x3000"},
      {"--video", "v.mp4", "--video-quality", "52"},
      {"--video", "v.mp4", "--video-quality", "best"},
      {"--video-size", "640x480"},  // without a video
      {"--sb-port", "240"},         // on the GUS's ports
      {"--dac-port", "225"},        // inside the Sound Blaster's
      {"--window", "640x480", "--scale", "2"},
      {"--scale", "2", "--window", "640x480"},
      {"--video-quality", "high"},  // without a video
      {"--screenshot", "1=a.png", "--screenshot=2=a.png"},
      {"--contact-sheet", "a.png", "--video", "v.mp4", "--screenshot", "1=a.png"},
      {"--video", "-"},
      {"--module", ""},
  };
  for (const auto& args : bad) {
    host::Options o;
    std::string error;
    EXPECT_FALSE(Parse(args, o, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
    // The message names the option at fault (the last one given).
    std::string named;
    for (const std::string& a : args) {
      if (a.compare(0, 2, "--") == 0) named = a.substr(0, a.find('='));
    }
    EXPECT_NE(error.find(named), std::string::npos) << named << ": " << error;
  }
}

TEST(Options, CardsThatWouldSharePortsAreRefusedWithTheMachinesMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--sb-port", "240"},
       "the Sound Blaster (240h) and the GUS (240h) would share ports (use --sb-port, "
       "--gus-port, --no-sb or --no-gus)"},
      {{"--gus-port", "220"},
       "the Sound Blaster (220h) and the GUS (220h) would share ports (use --sb-port, "
       "--gus-port, --no-sb or --no-gus)"},
      {{"--dac-port", "225"}, "--dac-port 225h lies on a sound card's ports"},
      {{"--dac-port", "34F"}, "--dac-port 34Fh lies on a sound card's ports"},
  };
  for (const Case& c : cases) {
    host::Options o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, o, error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

TEST(Options, CardsMayShareAPortWhenOneIsLeftOut) {
  host::Options o;
  std::string error;
  EXPECT_TRUE(Parse({"--sb-port", "240", "--no-gus"}, o, error)) << error;
}

TEST(Options, TheTableIsWellFormed) {
  host::Options o;
  EXPECT_EQ(host::PoemshowOptions(o).Faults(), std::vector<std::string>{});
}

TEST(Options, HelpListsEveryOptionAndTheExitCodes) {
  std::string help = host::UsageText();
  for (const char* name :
       {"--headless",  "--fast",      "--screenshot", "--frames",     "--wav",
        "--timeline",  "--rtc",       "--memory",     "--dos-dir",    "--sb-port",
        "--no-sb",     "--dac-port",  "--gus-port",   "--gus-memory", "--no-gus",
        "--cpu-speed", "--type-pace", "--force",      "--help",       "--version"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  for (const char* code : {"106", "203", "100", "64", "66", "73", "74", "130"}) {
    EXPECT_NE(help.find(std::string("  ") + code + " "), std::string::npos) << code;
  }
}

// --help and --version of both programs: a write to standard output that
// fails is an error, not a success.
TEST(Options, HelpAndVersionThatCannotBeWrittenEndWith74) {
  for (const char* program : {"poemshow", "modrender"}) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      test::TempDir dir;
      test::Child child;
      const std::string path = (std::filesystem::path(POEM_BINARY_DIR) / program).string();
      ASSERT_TRUE(child.Start({path, option}, {}, false, "/dev/full", dir.str() + "/err.txt"));
      EXPECT_EQ(child.Wait(std::chrono::seconds(30)), host::exit_code::kWriteFailed);
      EXPECT_EQ(
          test::ReadText(dir.path() / "err.txt"),
          std::string(program) + ": writing to standard output failed: No space left on device\n");
    }
  }
}

}  // namespace
