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
  if (wait_ && in_.rdbuf() && in_.rdbuf()->in_avail() == 0) wait_();
  return in_.peek();
}

int Console::Get() {
  if (wait_ && in_.rdbuf() && in_.rdbuf()->in_avail() == 0) wait_();
  return in_.get();
}

Console::ReadStatus Console::ReadInteger(int32_t& value) {
  value = 0;
  int c = Peek();
  while (c != std::char_traits<char>::eof() && IsSeparator(c)) {
    Get();
    c = Peek();
  }
  if (c == std::char_traits<char>::eof()) {
    in_.clear();
    return ReadStatus::kEndOfInput;
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    Get();
    c = Peek();
  }
  int64_t magnitude = 0;
  int digits = 0;
  bool invalid = false;
  while (c != std::char_traits<char>::eof() && !IsSeparator(c)) {
    Get();
    if (c >= '0' && c <= '9' && !invalid) {
      magnitude = magnitude * 10 + (c - '0');
      if (magnitude > int64_t{2147483648}) invalid = true;
      ++digits;
    } else {
      invalid = true;
    }
    c = Peek();
  }
  in_.clear();
  if (invalid || digits == 0) return ReadStatus::kInvalid;
  int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT32_MAX || signed_value < INT32_MIN) return ReadStatus::kInvalid;
  value = static_cast<int32_t>(signed_value);
  return ReadStatus::kOk;
}

void Console::SkipLine() {
  int c;
  while ((c = Get()) != std::char_traits<char>::eof() && c != '\n') {
  }
  in_.clear();
}

void Console::Write(const char* text) {
  out_ << text;
}

void Console::WriteLine(const char* text) {
  out_ << text << '\n';
}

void Console::Flush() {
  out_.flush();
}

}  // namespace pc
