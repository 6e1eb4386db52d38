#include "pc/console.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "pc/bios.h"

namespace pc {

namespace {

// A line of the console: 127 characters and the CR.
constexpr size_t kLineCharacters = 127;
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kEnter = 0x0D;

bool IsSeparator(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

void Console::Output(const std::string& text) {
  for (char c : text) bios_.Teletype(static_cast<uint8_t>(c));
}

void Console::Prompt(const std::string& command) {
  Output("C:\\>" + command);
}

bool Console::ReadLine(std::string& line) {
  line.clear();
  // How many columns each character's echo took (a control character shows
  // as ^ and a letter, a tab up to the next multiple of 8).
  std::vector<uint8_t> widths;
  for (;;) {
    bool ended = false;
    const uint16_t key = bios_.ReadKey(ended);
    if (ended) return !line.empty();  // what was typed before the end
    const uint8_t ascii = Bios::AsciiOf(key);
    if (ascii == 0x00) continue;  // keys without a character (ReadKey gives E0h ones so)
    if (ascii == kEnter) {
      line += "\r\n";
      Output("\r\n");
      return true;
    }
    if (ascii == kBackspace) {
      if (line.empty()) continue;
      for (uint8_t i = 0; i < widths.back(); ++i) Output("\b \b");
      line.pop_back();
      widths.pop_back();
      continue;
    }
    if (line.size() >= kLineCharacters) {
      bios_.Teletype(kBell);
      continue;
    }
    uint8_t row, column;
    bios_.Cursor(row, column);
    line += static_cast<char>(ascii);
    if (ascii == kTab) {
      const uint8_t width = static_cast<uint8_t>(8 - column % 8);
      Output(std::string(width, ' '));
      widths.push_back(width);
    } else if (ascii < 0x20) {
      Output(std::string{'^', static_cast<char>(ascii + 0x40)});
      widths.push_back(2);
    } else {
      bios_.Teletype(ascii);
      widths.push_back(1);
    }
  }
}

int Console::Peek() {
  // A new line is read once the last is used up; after the end, none.
  while (at_ >= line_.size()) {
    if (ended_ || !ReadLine(line_)) {
      ended_ = true;
      line_.clear();
      at_ = 0;
      return std::char_traits<char>::eof();
    }
    at_ = 0;
  }
  return static_cast<unsigned char>(line_[at_]);
}

int Console::Get() {
  const int c = Peek();
  if (c != std::char_traits<char>::eof()) ++at_;
  return c;
}

Console::ReadStatus Console::ReadInteger(int32_t& value) {
  value = 0;
  int c = Peek();
  while (c != std::char_traits<char>::eof() && IsSeparator(c)) {
    Get();
    c = Peek();
  }
  if (c == std::char_traits<char>::eof()) return ReadStatus::kEndOfInput;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    Get();
    c = Peek();
  }
  int64_t magnitude = 0;
  int digits = 0;
  bool invalid = false;
  // A bad token is consumed to its end, so the next read starts after it: "12x4 7" gives kInvalid,
  // then 7. The separator stays unread for SkipLine.
  while (c != std::char_traits<char>::eof() && !IsSeparator(c)) {
    Get();
    if (c >= '0' && c <= '9' && !invalid) {
      magnitude = magnitude * 10 + (c - '0');
      // The limit is one above INT32_MAX so that -2147483648 passes; the range check below refuses
      // the positive one. Adding no digits after this also keeps magnitude from overflowing.
      if (magnitude > int64_t{2147483648}) invalid = true;
      ++digits;
    } else {
      invalid = true;
    }
    c = Peek();
  }
  if (invalid || digits == 0) return ReadStatus::kInvalid;
  int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT32_MAX || signed_value < INT32_MIN) return ReadStatus::kInvalid;
  value = static_cast<int32_t>(signed_value);
  return ReadStatus::kOk;
}

void Console::SkipLine() {
  // What is left of the line read last: no new line is read for it.
  if (at_ < line_.size()) {
    const size_t end = line_.find('\n', at_);
    at_ = end == std::string::npos ? line_.size() : end + 1;
  }
}

void Console::Write(const char* text) {
  Output(text);
  mirror_ << text;
}

void Console::WriteLine(const char* text) {
  Output(std::string(text) + "\r\n");
  mirror_ << text << '\n';
}

void Console::Flush() {
  mirror_.flush();
}

}  // namespace pc
