#include "host/common/option_table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace host {

namespace {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// `label`, then `text`'s lines from `column` on: the first beside the label
// when at least two blanks are left between them, else under it.
void Entry(std::string& out, const std::string& label, std::string_view text, size_t column) {
  const std::vector<std::string_view> lines = Lines(text);
  out += label;
  size_t at = label.size();
  if (at + 2 > column) {
    out += '\n';
    at = 0;
  }
  for (std::string_view line : lines) {
    out.append(column - at, ' ');
    out += line;
    out += '\n';
    at = 0;
  }
  if (lines.empty()) out += '\n';
}

}  // namespace

bool OptionsRead::Has(std::string_view name) const {
  return std::any_of(given.begin(), given.end(),
                     [name](const GivenOption& option) { return option.row->name == name; });
}

const OptionRow* OptionTable::Find(std::string_view name) const {
  for (const OptionGroup& group : groups) {
    for (const OptionRow& row : group.rows) {
      if (row.Answers(name)) return &row;
    }
  }
  return nullptr;
}

OptionsRead OptionTable::Read(const std::vector<std::string>& args) const {
  OptionsRead read;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operand && (options_ended || arg.empty() || arg == "-" || arg[0] != '-')) {
      read.error = operand(arg, options_ended);
      if (!read.ok()) return read;
      continue;
    }
    if (operand && arg == "--") {
      options_ended = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const OptionRow* row = Find(name);
    if (row == nullptr) {
      read.error = "unknown option \"" + arg + "\" (see --help)";
      return read;
    }
    if (!row->takes.takes_value && inline_value) {
      read.error = name + " takes no value";
      return read;
    }
    if (row->takes.takes_value && !inline_value) {
      if (i + 1 >= args.size()) {
        read.error = name + " needs a value";
        return read;
      }
      value = args[++i];
    }
    read.error = row->takes.set(name, value);
    if (!read.ok()) return read;
    read.given.push_back({row, name, value});
  }
  return read;
}

std::string OptionTable::Help() const {
  std::string out = usage;
  for (size_t g = 0; g < groups.size(); ++g) {
    const OptionGroup& group = groups[g];
    if (g > 0 && blank_between_groups) out += '\n';
    out += group.title + group.about + ":\n";
    for (const OptionRow& row : group.rows) {
      std::string label = "  ";
      if (!row.short_name.empty()) label += row.short_name + ", ";
      label += row.name;
      if (!row.value.empty()) label += " " + row.value;
      Entry(out, label, row.help, help_column);
    }
    out += group.after;
  }
  out += closing;
  out += "\nExit codes" + exit_about + ":\n";
  std::vector<ExitCodeLine> codes = exit_codes;
  std::stable_sort(codes.begin(), codes.end(),
                   [](const ExitCodeLine& a, const ExitCodeLine& b) { return a.code < b.code; });
  for (const ExitCodeLine& line : codes) {
    Entry(out, "  " + std::to_string(line.code), line.text, 7);
  }
  out += exit_after;
  return out;
}

std::vector<std::string> OptionTable::Faults() const {
  std::vector<std::string> faults;
  std::set<std::string> names;
  for (const OptionGroup& group : groups) {
    for (const OptionRow& row : group.rows) {
      for (const std::string& name : {row.name, row.short_name, row.alias}) {
        if (!name.empty() && !names.insert(name).second) {
          faults.push_back(name + " is the name of two options");
        }
      }
      if (!row.takes.set) faults.push_back(row.name + " sets nothing");
      if (row.value.empty() == row.takes.takes_value) {
        faults.push_back(row.name + (row.takes.takes_value
                                         ? " takes a value that --help does not name"
                                         : " is a flag, but --help names a value"));
      }
    }
  }
  const std::string help = Help();
  for (std::string_view line : Lines(help)) {
    if (line.size() > 80) {
      faults.push_back("--help line wider than 80 columns: " + std::string(line));
    }
  }
  return faults;
}

Status WriteOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return Status::Fail(exit_code::kWriteFailed,
                          std::string("writing to standard output failed: ") +
                              std::strerror(written < 0 ? errno : EIO));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::vector<OptionRow> Joined(std::vector<std::vector<OptionRow>> lists) {
  std::vector<OptionRow> rows;
  for (std::vector<OptionRow>& list : lists) {
    for (OptionRow& row : list) rows.push_back(std::move(row));
  }
  return rows;
}

OptionValue Flag(bool& field, bool to) {
  OptionValue taken;
  taken.takes_value = false;
  taken.set = [&field, to](const std::string&, const std::string&) {
    field = to;
    return std::string();
  };
  return taken;
}

OptionValue Text(std::string& field, std::string what) {
  OptionValue taken;
  taken.set = [&field, what = std::move(what)](const std::string& name, const std::string& value) {
    if (value.empty()) return name + ": empty " + what + " name";
    field = value;
    return std::string();
  };
  return taken;
}

OptionValue Number(uint32_t min, uint32_t max, std::string wants,
                   std::function<void(uint32_t)> set) {
  return Checked<uint32_t>(
      [min, max](const std::string& text) -> std::optional<uint32_t> {
        const std::optional<uint32_t> value = ParseUnsigned(text);
        if (!value || *value < min || *value > max) return std::nullopt;
        return value;
      },
      std::move(wants), std::move(set));
}

OptionValue Real(double& field, double min, double max, std::string wants) {
  return Checked<double>(
      [min, max](const std::string& text) -> std::optional<double> {
        const std::optional<double> value = ParseReal(text);
        if (!value || *value < min || *value > max) return std::nullopt;
        return value;
      },
      std::move(wants), [&field](double value) { field = value; });
}

OptionValue HexPort(uint16_t& field, bool (*fits)(uint16_t port), std::string wants) {
  return Checked<uint16_t>(
      [fits](const std::string& text) -> std::optional<uint16_t> {
        const std::optional<uint16_t> port = ParseHexPort(text);
        if (!port || !fits(*port)) return std::nullopt;
        return port;
      },
      std::move(wants), [&field](uint16_t port) { field = port; });
}

std::string OneOf(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

std::string Wants(const std::string& name, const std::string& wants, const std::string& value) {
  return name + " wants " + wants + ", got \"" + value + "\"";
}

}  // namespace host
