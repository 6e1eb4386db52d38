// The options engine: how a command line is read against a table (the
// forms of an option, flags, values, operands and the messages for what is
// wrong), the --help it prints, and the faults it finds in a table itself.
#include "host/common/option_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Record {
  bool quiet = false;
  uint32_t count = 1;
  double level = 0;
  uint16_t port = 0x220;
  std::string out;
  char kind = 'a';
  std::vector<std::string> inputs;
};

bool EvenPort(uint16_t port) {
  return port % 2 == 0;
}

host::OptionTable Table(Record& r, bool operands) {
  host::OptionTable table;
  table.usage = "Usage: test [options] FILE...\n\n";
  table.groups = {
      {.title = "First",
       .about = " (about the\nfirst ones)",
       .rows =
           {
               {.name = "--quiet",
                .short_name = "-q",
                .takes = host::Flag(r.quiet),
                .help = "less"},
               {.name = "--count",
                .short_name = "-n",
                .value = "N",
                .takes = host::Number(r.count, 1, 9, "a count from 1 to 9"),
                .help = "how many,\n1 to 9"},
               {.name = "--a-rather-long-name",
                .alias = "-l",
                .value = "LEVEL",
                .takes = host::Real(r.level, -1, 1, "a level from -1 to 1"),
                .help = "too long to share\nits line"},
           },
       .after = "A note under the first group.\n"},
      {.title = "Second",
       .rows =
           {
               {.name = "--port",
                .value = "P",
                .takes = host::HexPort(r.port, EvenPort, "an even port"),
                .help = "the port"},
               {.name = "--out",
                .value = "FILE",
                .takes = host::Text(r.out, "file"),
                .help = "out"},
               {.name = "--kind",
                .value = "K",
                .takes = host::Choice<char>(r.kind, {{"a", 'a'}, {"b", 'b'}, {"c", 'c'}}),
                .help = "its kind"},
           }},
  };
  table.closing = "\nClosing words.\n";
  table.exit_codes = {{64, "bad option"}, {0, "done"}, {130, "stopped,\nat once"}, {7, "seven"}};
  table.exit_after = "  others pass through\n";
  table.help_column = 18;
  table.blank_between_groups = true;
  if (operands) {
    table.operand = [&r](const std::string& argument, bool after_options) -> std::string {
      if (argument == "-" && !after_options) return "no standard input";
      r.inputs.push_back(argument);
      return {};
    };
  }
  return table;
}

// A command line as the trace shows it: "[--count][3]".
std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += "[" + a + "]";
  return shown;
}

TEST(OptionTable, ReadsEachFormAndSaysWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    std::string error;  // empty: read
  } cases[] = {
      {{"--count", "3"}, ""},
      {{"--count=3"}, ""},
      {{"-n", "3"}, ""},
      {{"-q", "--a-rather-long-name=-0.5", "-l", "1"}, ""},
      {{"--out", "--quiet"}, ""},  // the value, though it looks like an option
      {{"--out="}, "--out: empty file name"},
      {{"--count"}, "--count needs a value"},
      {{"-n"}, "-n needs a value"},
      {{"--quiet=yes"}, "--quiet takes no value"},
      {{"--count", "0"}, "--count wants a count from 1 to 9, got \"0\""},
      {{"-n", "10"}, "-n wants a count from 1 to 9, got \"10\""},
      {{"--count", "3x"}, "--count wants a count from 1 to 9, got \"3x\""},
      {{"-l", "1.5"}, "-l wants a level from -1 to 1, got \"1.5\""},
      {{"--port", "0x231"}, "--port wants an even port, got \"0x231\""},
      {{"--port", "fffff"}, "--port wants an even port, got \"fffff\""},
      {{"--kind", "d"}, "--kind wants a, b or c, got \"d\""},
      {{"-n=3"}, "unknown option \"-n=3\" (see --help)"},  // "=" only after a long name
      {{"--bogus=1"}, "unknown option \"--bogus=1\" (see --help)"},
      {{"--Count", "3"}, "unknown option \"--Count\" (see --help)"},
      {{"-"}, "unknown option \"-\" (see --help)"},
      {{"--"}, "unknown option \"--\" (see --help)"},
      {{"file"}, "unknown option \"file\" (see --help)"},
      {{"--count", "0", "--bogus"}, "--count wants a count from 1 to 9, got \"0\""},  // the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    Record r;
    EXPECT_EQ(Table(r, false).Read(c.args).error, c.error);
  }
}

TEST(OptionTable, SetsWhatTheRowsSetAndListsWhatWasGiven) {
  Record r;
  const host::OptionTable table = Table(r, false);
  const host::OptionsRead read =
      table.Read({"-n", "2", "--port=230h", "--kind", "c", "--count", "4", "-q", "--out", "x.wav"});
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_TRUE(r.quiet);
  EXPECT_EQ(r.count, 4u) << "the last one given counts";
  EXPECT_EQ(r.port, 0x230);
  EXPECT_EQ(r.kind, 'c');
  EXPECT_EQ(r.out, "x.wav");
  std::vector<std::string> given;
  for (const host::GivenOption& option : read.given)
    given.push_back(option.name + "=" + option.value);
  EXPECT_EQ(given, (std::vector<std::string>{"-n=2", "--port=230h", "--kind=c", "--count=4",
                                             "-q=", "--out=x.wav"}));
  EXPECT_TRUE(read.Has("--count") && read.Has("--quiet"));
  EXPECT_FALSE(read.Has("-n") || read.Has("--a-rather-long-name"));
}

TEST(OptionTable, OperandsAndTheEndOfOptions) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> inputs;
    std::string error;
  } cases[] = {
      {{"a", "-q", "b"}, {"a", "b"}, ""},
      {{"", "-n", "2"}, {""}, ""},
      {{"a", "--", "-q", "--", "-"}, {"a", "-q", "--", "-"}, ""},
      {{"-"}, {}, "no standard input"},
      {{"a", "-x"}, {"a"}, "unknown option \"-x\" (see --help)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    Record r;
    EXPECT_EQ(Table(r, true).Read(c.args).error, c.error);
    EXPECT_EQ(r.inputs, c.inputs);
  }
}

TEST(OptionTable, HelpListsTheGroupsAndTheExitCodesInOrder) {
  Record r;
  EXPECT_EQ(Table(r, false).Help(),
            "Usage: test [options] FILE...\n"
            "\n"
            "First (about the\n"
            "first ones):\n"
            "  -q, --quiet     less\n"
            "  -n, --count N   how many,\n"
            "                  1 to 9\n"
            "  --a-rather-long-name LEVEL\n"
            "                  too long to share\n"
            "                  its line\n"
            "A note under the first group.\n"
            "\n"
            "Second:\n"
            "  --port P        the port\n"
            "  --out FILE      out\n"
            "  --kind K        its kind\n"
            "\n"
            "Closing words.\n"
            "\n"
            "Exit codes:\n"
            "  0    done\n"
            "  7    seven\n"
            "  64   bad option\n"
            "  130  stopped,\n"
            "       at once\n"
            "  others pass through\n");
}

TEST(OptionTable, FindsTheFaultsOfATableItself) {
  bool flag = false;
  uint32_t number = 0;
  host::OptionTable table;
  table.groups = {
      {.title = "One",
       .rows = {{.name = "--a", .takes = host::Flag(flag), .help = "fine"},
                {.name = "--b", .short_name = "-a", .value = "V", .takes = host::Flag(flag)},
                {.name = "--c", .takes = host::Number(number, 0, 1, "0 or 1")}}},
      {.title = "Two",
       .rows = {{.name = "--a", .alias = "-a", .takes = host::Flag(flag)},
                {.name = "--d", .value = "V"},
                {.name = "--e", .takes = host::Flag(flag), .help = std::string(70, 'x')}}},
  };
  EXPECT_EQ(table.Faults(), (std::vector<std::string>{
                                "--b is a flag, but --help names a value",
                                "--c takes a value that --help does not name",
                                "--a is the name of two options",
                                "-a is the name of two options",
                                "--d sets nothing",
                                "--help line wider than 80 columns:   --e" + std::string(19, ' ') +
                                    std::string(70, 'x'),
                            }));
}

}  // namespace
