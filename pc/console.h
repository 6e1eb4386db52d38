// The console of the simulated PC, on the BIOS: DOS's console output through
// the teletype, its buffered line input (echo, Backspace, Enter; at most 127
// characters, a full line beeps) and its prompt, and the run-time's text
// console on them: text written goes to the screen and the same text to a
// mirror stream (the host's standard output); reads take a line at a time
// from DOS's line input and read whole numbers the way a Pascal Read of an
// integer does. It takes no virtual time but the wait for keys.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace pc {

class Bios;

class Console {
 public:
  Console(Bios& bios, std::ostream& mirror) : bios_(bios), mirror_(mirror) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // ---- DOS ----
  // Console output (INT 21h AH = 02h, 09h, a write to handle 1): through the
  // teletype, not mirrored.
  void Output(const std::string& text);
  // Buffered line input (INT 21h AH = 0Ah), with its echo: the line as
  // typed, its CR LF included; false at the end of input (a last line may
  // come without its CR LF).
  bool ReadLine(std::string& line);
  // DOS's prompt and `command` after it.
  void Prompt(const std::string& command);

  // ---- the run-time ----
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

  Bios& bios_;
  std::ostream& mirror_;
  std::string line_;  // the line being read
  size_t at_ = 0;     // the next character of it
  bool ended_ = false;
};

}  // namespace pc
