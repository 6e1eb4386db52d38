/*
 * Reads whole numbers from input buffered a line at a time and writes text to a screen and a
 * mirror stream. Peek alone fetches lines; Get steps through them, and ReadInteger is built on
 * both. Once the input has ended, it stays ended.
 */
#include "pc/console.h"

#include <istream>
#include <ostream>
#include <string>

namespace pc {

namespace {

bool IsSeparator(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

int Console::Peek() {
  // A new line is read once the last is used up; after the end, none.
  while (at_ >= line_.size()) {
    if (ended_ || !read_line_ || !read_line_(line_)) {
      ended_ = true;
      line_.clear();
      at_ = 0;
      return std::char_traits<char>::eof();
    }
    at_ = 0;
  }
  // The cast keeps byte FFh at 255, distinct from the end-of-input value.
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
  if (screen_) screen_(text);
  mirror_ << text;
}

void Console::WriteLine(const char* text) {
  if (screen_) screen_(std::string(text) + "\r\n");
  mirror_ << text << '\n';
}

void Console::Flush() {
  mirror_.flush();
}

}  // namespace pc
