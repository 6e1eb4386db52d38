// The text console of the run-time support: text written goes to the screen
// through DOS's console output and the same text to a mirror stream (the
// host's standard output); reads take a line at a time from DOS's console
// input and read whole numbers the way a Pascal Read of an integer does.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace pc {

class Console {
 public:
  // `screen` shows the characters written (CR LF ends a line there);
  // `read_line` reads the next line as typed, its CR LF included (the
  // last may lack them), false at the end of input.
  Console(std::ostream& mirror, std::function<void(const std::string&)> screen,
          std::function<bool(std::string&)> read_line)
      : mirror_(mirror), screen_(std::move(screen)), read_line_(std::move(read_line)) {}

  enum class ReadStatus { kOk, kEndOfInput, kInvalid };
  // Skips blanks, tabs and line ends; then an optional sign and decimal
  // digits that must end at a blank, a tab, a line end or the end of input
  // (which is not consumed). End of input before a number reads as 0.
  ReadStatus ReadInteger(int32_t& value);
  // Drops the rest of the current input line, its line end included.
  void SkipLine();

  void Write(const char* text);
  void WriteLine(const char* text);
  void Flush();

 private:
  int Peek();
  int Get();

  std::ostream& mirror_;
  std::function<void(const std::string&)> screen_;
  std::function<bool(std::string&)> read_line_;
  std::string line_;  // the line being read
  size_t at_ = 0;     // the next character of it
  bool ended_ = false;
};

}  // namespace pc
