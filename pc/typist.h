// Text typed as keystrokes: the bytes of the console's input stream (what
// the host's standard input gives: a pipe, a file or a terminal) become the
// scan codes that typing them on a US keyboard makes, one keystroke a byte.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace pc {

// The set 1 scan codes of typing `byte`: its key pressed and released, with
// Shift or Ctrl held around it where the character needs it. A line end
// (CR or LF) is Enter, a tab Tab, 08h Backspace, 1Bh Esc, other control
// characters Ctrl and a letter; a byte from 80h up is typed as Alt and its
// decimal number on the keypad, which the BIOS turns into that character.
std::vector<uint8_t> KeystrokeFor(uint8_t byte);

// Takes the bytes of a stream one at a time, without waiting: a CR LF pair
// counts as one line end.
class Typist {
 public:
  // `fd` is the descriptor behind `in`, or -1 (then a read of `in` never
  // waits: a string, a file). `in` may be null: nothing is typed.
  Typist(std::istream* in, int fd) : in_(in), fd_(fd), ended_(in == nullptr) {}

  enum class Next {
    kByte,   // `byte` is the next one to type
    kLater,  // nothing now; the descriptor may bring more
    kEnded,  // the stream is at its end
  };
  Next Take(uint8_t& byte);
  bool ended() const { return ended_; }
  int fd() const { return ended_ ? -1 : fd_; }

 private:
  std::istream* in_;
  int fd_;
  bool ended_;
  bool after_cr_ = false;
};

}  // namespace pc
