// The text console of the run-time support: output to a stream, and reading
// whole numbers the way a Pascal Read of an integer does.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

namespace pc {

class Console {
 public:
  Console(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  enum class ReadStatus { kOk, kEndOfInput, kInvalid };
  // Skips blanks, tabs and line ends; then an optional sign and decimal
  // digits that must end at a blank, a tab, a line end or the end of input
  // (which is not consumed). End of input before a number reads as 0.
  ReadStatus ReadInteger(int32_t& value);
  // Drops the rest of the current input line, its line end included.
  void SkipLine();

  // Called before every read that may block (nothing buffered in the
  // input stream): it returns once input can be read, or ends the program
  // by throwing. Unset, reads block in the stream itself.
  void SetInputWait(std::function<void()> wait) { wait_ = std::move(wait); }

  void Write(const char* text);
  void WriteLine(const char* text);
  void Flush();

 private:
  int Peek();
  int Get();

  std::istream& in_;
  std::ostream& out_;
  std::function<void()> wait_;
};

}  // namespace pc
