// A program's command line as one table: each row names an option, says
// what it takes and what it sets, and carries its lines of --help, under
// the help's headings; the exit codes close it. Read() takes a command line
// against the table, Help() prints --help from it.
//
// Rows set what they set through references: a program builds its table
// over the record its options fill, reads the command line with it and
// then checks what the options say together. So a table lives no longer
// than the record it was built over.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/common/parse.h"
#include "host/common/status.h"

namespace host {

// What an option takes, and what it does with it.
struct OptionValue {
  bool takes_value = true;  // false: a flag, which takes none
  // Takes `value` (empty for a flag) for the option given as `name` ("-j"
  // or "--jobs"); returns what is wrong with it, naming the option, or "".
  std::function<std::string(const std::string& name, const std::string& value)> set;
  // For an option that names an output file: the file its value names.
  std::function<std::string(const std::string& value)> file;
};

struct OptionRow {
  std::string name{};        // "--jobs"
  std::string short_name{};  // "-j", shown before the name; empty for none
  std::string alias{};       // another name it answers to, not shown ("-h"); empty for none
  std::string value{};       // what --help calls its value ("N"); empty for a flag
  OptionValue takes{};
  std::string help{};  // --help's lines beside it, '\n' between them

  bool Answers(std::string_view given) const {
    return given == name || (!short_name.empty() && given == short_name) ||
           (!alias.empty() && given == alias);
  }
};

// Options under one heading of --help (and of the manual page).
struct OptionGroup {
  std::string title{};  // "Machine"
  std::string about{};  // what --help's heading adds after the title, lines '\n' apart
  std::vector<OptionRow> rows{};
  std::string after{};  // lines --help prints below the rows, each ending in '\n'
};

struct ExitCodeLine {
  int code;
  std::string text;  // lines '\n' apart
};

// An option as the command line gave it.
struct GivenOption {
  const OptionRow* row;
  std::string name;  // as given: "-j" or "--jobs"
  std::string value;
};

struct OptionsRead {
  std::vector<GivenOption> given;  // in the order given
  std::string error;               // what is wrong, or empty
  bool ok() const { return error.empty(); }
  // Whether the option called `name` (by its name, not its short one) was given.
  bool Has(std::string_view name) const;
};

struct OptionTable {
  std::string usage;  // --help's opening: the synopsis and what the program does
  std::vector<OptionGroup> groups;
  std::string closing;     // lines after the groups
  std::string exit_about;  // what the exit codes' heading adds after "Exit codes"
  std::vector<ExitCodeLine> exit_codes;
  std::string exit_after;  // lines after the exit codes
  // Takes an argument that is not an option (modrender's modules) and says
  // what is wrong with it, or ""; `after_options`: it follows "--", which
  // ends the options. Unset: every argument is an option.
  std::function<std::string(const std::string& argument, bool after_options)> operand;
  size_t help_column = 24;  // where the help's lines beside the options begin
  bool blank_between_groups = false;

  // Reads the arguments after the program's name. Each option is "--name
  // value", "--name=value" or "-n value"; a flag takes no value. Reading
  // stops at the first wrong argument.
  OptionsRead Read(const std::vector<std::string>& args) const;
  // The whole --help text; the exit codes in numeric order.
  std::string Help() const;
  // The row called `name` (its name, short name or alias), or null.
  const OptionRow* Find(std::string_view name) const;
  // What is wrong with the table itself, one line each: a name that two
  // rows answer to, a row that sets nothing, a value named for a flag or
  // not for an option that takes one, a line of --help wider than 80
  // columns.
  std::vector<std::string> Faults() const;
};

// Writes `text` (--help's or --version's) to standard output; a write that
// fails is exit_code::kWriteFailed, with the reason.
Status WriteOut(std::string_view text);

// The rows of `lists`, one list after another (a group's own rows around
// rows made elsewhere).
std::vector<OptionRow> Joined(std::vector<std::vector<OptionRow>> lists);

// The values options take. Each wrong value gets "NAME wants WANTS, got
// "VALUE"", where WANTS says what it takes.

// A flag: sets `field` to `to`.
OptionValue Flag(bool& field, bool to = true);

// Any text but the empty one, refused as "NAME: empty WHAT name" (`what`:
// "file" or "folder").
OptionValue Text(std::string& field, std::string what);

// What `read` makes of the value, given to `set`; text it reads as nothing
// is wrong.
template <typename T>
OptionValue Checked(std::function<std::optional<T>(const std::string&)> read, std::string wants,
                    std::function<void(const T&)> set);

// A whole number, `min` to `max` (which `field`'s type holds).
OptionValue Number(uint32_t min, uint32_t max, std::string wants,
                   std::function<void(uint32_t)> set);
template <std::integral T>
OptionValue Number(T& field, uint32_t min, uint32_t max, std::string wants) {
  return Number(min, max, std::move(wants), [&field](uint32_t v) { field = static_cast<T>(v); });
}

// A real number, `min` to `max`.
OptionValue Real(double& field, double min, double max, std::string wants);

// A hexadecimal port (host::ParseHexPort) that `fits`.
OptionValue HexPort(uint16_t& field, bool (*fits)(uint16_t port), std::string wants);

// One of the words of `choices`, each setting its value; it wants "a, b or c".
template <typename T, typename Field>
OptionValue Choice(Field& field, std::vector<std::pair<std::string, T>> choices);

// "a", "a or b", "a, b or c".
std::string OneOf(const std::vector<std::string>& words);

// "NAME wants WANTS, got "VALUE"".
std::string Wants(const std::string& name, const std::string& wants, const std::string& value);

template <typename T>
OptionValue Checked(std::function<std::optional<T>(const std::string&)> read, std::string wants,
                    std::function<void(const T&)> set) {
  OptionValue taken;
  taken.set = [read = std::move(read), wants = std::move(wants), set = std::move(set)](
                  const std::string& name, const std::string& value) -> std::string {
    const std::optional<T> read_value = read(value);
    if (!read_value) return Wants(name, wants, value);
    set(*read_value);
    return {};
  };
  return taken;
}

template <typename T, typename Field>
OptionValue Choice(Field& field, std::vector<std::pair<std::string, T>> choices) {
  std::vector<std::string> words;
  for (const auto& choice : choices) words.push_back(choice.first);
  return Checked<T>(
      [choices = std::move(choices)](const std::string& value) -> std::optional<T> {
        for (const auto& choice : choices) {
          if (choice.first == value) return choice.second;
        }
        return std::nullopt;
      },
      OneOf(words), [&field](const T& value) { field = value; });
}

}  // namespace host
