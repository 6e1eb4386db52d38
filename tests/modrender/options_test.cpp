// modrender's command line: what each option takes, how they combine, and
// the one-line message that names what is wrong.
#include "apps/modrender/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ModrenderOptions, ValuesAndForms) {
  modrender::Options o;
  std::string error;
  ASSERT_TRUE(modrender::ParseOptions({"song.mod", "-o", "out.wav", "--device", "gus",
                                       "--rate=48000", "--loops", "3", "--volume", "0", "--force"},
                                      o, error))
      << error;
  EXPECT_EQ(o.inputs, std::vector<std::string>{"song.mod"});
  EXPECT_EQ(o.output, "out.wav");
  EXPECT_EQ(o.device, modplay::Card::kGus);
  EXPECT_EQ(o.rate_hz, 48000u);
  EXPECT_EQ(o.loops, 3u);
  EXPECT_EQ(o.volume, 0);
  EXPECT_TRUE(o.force);

  ASSERT_TRUE(modrender::ParseOptions({"--seconds", "2.5", "--trace", "--", "-odd.mod"}, o, error))
      << error;
  EXPECT_EQ(o.inputs, std::vector<std::string>{"-odd.mod"})
      << "after --, a name that starts with - is the module";
  EXPECT_DOUBLE_EQ(o.seconds, 2.5);
  EXPECT_EQ(o.device, modplay::Card::kSoundBlaster);
  EXPECT_EQ(o.loops, 1u);
  EXPECT_EQ(o.volume, 64);

  ASSERT_TRUE(modrender::ParseOptions({"--help", "--seconds", "1", "--loops", "2"}, o, error));
  EXPECT_TRUE(o.help) << "--help needs nothing else";
  ASSERT_TRUE(modrender::ParseOptions({"--version"}, o, error));
  EXPECT_TRUE(o.version);

  // Many modules, into a folder, some at a time, as JSON.
  ASSERT_TRUE(modrender::ParseOptions(
      {"a.mod", "b.MOD", "-O", "out", "-j", "3", "--json", "-q", "--format=flac", "--strict"}, o,
      error))
      << error;
  EXPECT_EQ(o.inputs.size(), 2u);
  EXPECT_EQ(o.output_dir, "out");
  EXPECT_EQ(o.jobs, 3u);
  EXPECT_TRUE(o.json && o.quiet && o.strict && o.renders());
  EXPECT_EQ(o.format, modrender::FileFormat::kFlac);
  // A module alone is rendered beside the others' names, in the current folder.
  ASSERT_TRUE(modrender::ParseOptions({"tune.mod"}, o, error)) << error;
  EXPECT_TRUE(o.renders());
}

TEST(ModrenderOptions, OutputsAreNamedFromTheModulesAndFormatsFromTheNames) {
  const struct {
    const char* input;
    const char* folder;
    modrender::FileFormat format;
    const char* output;
  } names[] = {
      {"songs/tune.mod", "out", modrender::FileFormat::kWav, "out/tune.wav"},
      {"TUNE.MOD", "", modrender::FileFormat::kFlac, "TUNE.flac"},
      {"mod.tune", "out", modrender::FileFormat::kWav, "out/mod.tune.wav"},
      {"tune.wav", "", modrender::FileFormat::kWav, "tune.wav.wav"},
      {".mod", "", modrender::FileFormat::kWav, ".mod.wav"},
  };
  for (const auto& n : names) {
    EXPECT_EQ(modrender::OutputNameFor(n.input, n.folder, n.format), n.output) << n.input;
  }
  EXPECT_EQ(modrender::FormatOfName("x.WAV"), modrender::FileFormat::kWav);
  EXPECT_EQ(modrender::FormatOfName("dir.flac/x.Flac"), modrender::FileFormat::kFlac);
  EXPECT_EQ(modrender::FormatOfName("x.mp3"), std::nullopt);
  EXPECT_EQ(modrender::FormatOfName("flac"), std::nullopt);
}

TEST(ModrenderOptions, EachFaultIsNamed) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "no module file named"},
      {{"a.mod", "b.mod", "-o", "x.wav"}, "-o names the output of one module"},
      {{"a.mod", "b.mod", "--trace"}, "--trace follows one module"},
      {{"a.mod", "--trace", "--json"}, "--json tells the results"},
      {{"", "--info"}, "empty module file name"},
      {{"-", "-o", "x.wav"}, "not from standard input"},
      {{"a.mod", "-o", "x.mp3"}, "ends in neither .wav nor .flac"},
      {{"a.mod", "-o", "x"}, "ends in neither .wav nor .flac"},
      {{"a.mod", "-o", "x.wav", "-O", "out"}, "give one"},
      {{"a.mod", "-O", ""}, "-O: empty folder name"},
      {{"a.mod", "--format", "ogg"}, "--format wants wav or flac"},
      {{"a.mod", "-j", "0"}, "-j wants a count from 1 to 256"},
      {{"a.mod", "--jobs", "257"}, "--jobs wants a count from 1 to 256"},
      {{"a.mod", "-o"}, "-o needs a value"},
      {{"a.mod", "-o", ""}, "-o: empty file name"},
      {{"a.mod", "--info=yes"}, "--info takes no value"},
      {{"a.mod", "--device", "dac", "--info"}, "--device wants sb or gus"},
      {{"a.mod", "-o", "x.wav", "--rate", "7999"}, "--rate wants"},
      {{"a.mod", "-o", "x.wav", "--rate", "192001"}, "--rate wants"},
      {{"a.mod", "-o", "x.wav", "--seconds", "0"}, "--seconds wants"},
      {{"a.mod", "-o", "x.wav", "--seconds", "86401"}, "--seconds wants"},
      {{"a.mod", "-o", "x.wav", "--loops", "0"}, "--loops wants"},
      {{"a.mod", "-o", "x.wav", "--loops", "1001"}, "--loops wants"},
      {{"a.mod", "-o", "x.wav", "--volume", "65"}, "--volume wants"},
      {{"a.mod", "-o", "x.wav", "--volume", "-1"}, "--volume wants"},
      {{"a.mod", "-o", "x.wav", "--seconds", "1", "--loops", "2"}, "give one"},
      {{"a.mod", "-o", "-", "--info"}, "-o - writes the sound to standard output"},
      {{"a.mod", "-o", "-", "--json"}, "-o - writes the sound to standard output"},
      {{"a.mod", "--info", "--rate", "48000"}, "--rate needs an output"},
      {{"a.mod", "--info", "--fast"}, "unknown option \"--fast\""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    modrender::Options o;
    std::string error;
    EXPECT_FALSE(modrender::ParseOptions(c.args, o, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(ModrenderOptions, TheTableIsWellFormed) {
  modrender::Options o;
  EXPECT_EQ(modrender::ModrenderOptions(o).Faults(), std::vector<std::string>{});
}

TEST(ModrenderOptions, HelpNamesEveryOptionItsRangeAndTheExitCodesInEightyColumns) {
  const std::string usage = modrender::Usage();
  for (const char* option : {"--output", "--output-dir", "--format", "--jobs", "--json", "--device",
                             "--rate", "--loops", "--seconds", "--volume", "--strict", "--info",
                             "--trace", "--quiet", "--force", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  for (const char* range : {"8000 to 192000", "1 to 1000", "up to 86400", "0 to 64", "1 to 256"}) {
    EXPECT_NE(usage.find(range), std::string::npos) << range;
  }
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  for (int code : {host::exit_code::kUsage, host::exit_code::kNotAModule, host::exit_code::kNoInput,
                   host::exit_code::kRefused, host::exit_code::kCannotCreate,
                   host::exit_code::kWriteFailed, host::exit_code::ForSignal(SIGINT),
                   host::exit_code::ForSignal(SIGTERM), host::exit_code::kOutputClosed}) {
    EXPECT_NE(usage.find(" " + std::to_string(code) + " "), std::string::npos) << code;
  }
}

}  // namespace
