// modrender's command line: what each option takes, how they combine, and
// the one-line message that names what is wrong.
#include "tools/modrender/options.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(o.input, "song.mod");
  EXPECT_EQ(o.output, "out.wav");
  EXPECT_EQ(o.device, modplay::Card::kGus);
  EXPECT_EQ(o.rate_hz, 48000u);
  EXPECT_EQ(o.loops, 3u);
  EXPECT_EQ(o.volume, 0);
  EXPECT_TRUE(o.force);

  ASSERT_TRUE(modrender::ParseOptions({"--seconds", "2.5", "--trace", "--", "-odd.mod"}, o, error))
      << error;
  EXPECT_EQ(o.input, "-odd.mod") << "after --, a name that starts with - is the module";
  EXPECT_DOUBLE_EQ(o.seconds, 2.5);
  EXPECT_EQ(o.device, modplay::Card::kSoundBlaster);
  EXPECT_EQ(o.loops, 1u);
  EXPECT_EQ(o.volume, 64);

  ASSERT_TRUE(modrender::ParseOptions({"--help", "--seconds", "1", "--loops", "2"}, o, error));
  EXPECT_TRUE(o.help) << "--help needs nothing else";
}

TEST(ModrenderOptions, EachFaultIsNamed) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "no module file named"},
      {{"a.mod", "b.mod", "--info"}, "one module at a time"},
      {{"", "--info"}, "empty module file name"},
      {{"a.mod"}, "nothing to do"},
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

TEST(ModrenderOptions, HelpNamesEveryOptionAndExitCode) {
  const std::string usage = modrender::Usage();
  for (const char* option : {"--output", "--device", "--rate", "--loops", "--seconds", "--volume",
                             "--info", "--trace", "--force", "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  for (int code : {host::exit_code::kUsage, host::exit_code::kNotAModule, host::exit_code::kNoInput,
                   host::exit_code::kRefused, host::exit_code::kCannotCreate,
                   host::exit_code::kWriteFailed, host::exit_code::ForSignal(SIGINT), host::exit_code::ForSignal(SIGTERM)}) {
    EXPECT_NE(usage.find(" " + std::to_string(code) + " "), std::string::npos) << code;
  }
}

}  // namespace
