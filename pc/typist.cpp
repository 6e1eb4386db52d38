/*
 * Takes bytes from a stream without waiting for them, and turns a byte into the scan codes of the
 * keys that type it. Typist::Take hands out at most one byte a call and remembers two things
 * between calls: that the stream has ended, which is final, and whether the last byte was a CR.
 * KeystrokeFor keeps no state. Each list it returns releases every key it presses, so keystrokes
 * can follow one another without a modifier staying down.
 */
#include "pc/typist.h"

#include <poll.h>

#include <cstring>
#include <istream>
#include <streambuf>

namespace pc {

namespace {

constexpr uint8_t kBreak = 0x80;
constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kCtrl = 0x1D;
constexpr uint8_t kAlt = 0x38;
constexpr uint8_t kEnter = 0x1C;
constexpr uint8_t kTab = 0x0F;
constexpr uint8_t kBackspace = 0x0E;
constexpr uint8_t kEsc = 0x01;

// The keys of the printable characters 20h..7Eh on a US keyboard, and
// whether Shift is held for them.
struct Key {
  uint8_t scan;
  bool shift;
};

// Neighbouring keys have consecutive scan codes, so a key's code is its row's first code plus its
// place in the row: 'c' is at index 3 of the last row, 2Bh + 3 = 2Eh. Both tables must keep the
// same key order. strchr also finds the terminating zero, hence the test of c; a character in no
// row gives scan 0.
Key PrintableKey(uint8_t c) {
  static constexpr const char* kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`",
                                          "\\zxcvbnm,./"};
  static constexpr const char* kShifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                             "|ZXCVBNM<>?"};
  static constexpr uint8_t kFirstScan[] = {0x02, 0x10, 0x1E, 0x2B};
  if (c == ' ') return {0x39, false};
  for (int row = 0; row < 4; ++row) {
    if (const char* at = std::strchr(kRows[row], c); at && c != 0) {
      return {uint8_t(kFirstScan[row] + (at - kRows[row])), false};
    }
    if (const char* at = std::strchr(kShifted[row], c); at && c != 0) {
      return {uint8_t(kFirstScan[row] + (at - kShifted[row])), true};
    }
  }
  return {0, false};
}

void Press(std::vector<uint8_t>& codes, uint8_t scan) {
  codes.push_back(scan);
  codes.push_back(scan | kBreak);
}

// `scan` pressed and released while `modifier` is held.
void PressWith(std::vector<uint8_t>& codes, uint8_t modifier, uint8_t scan) {
  codes.push_back(modifier);
  Press(codes, scan);
  codes.push_back(modifier | kBreak);
}

}  // namespace

std::vector<uint8_t> KeystrokeFor(uint8_t byte) {
  std::vector<uint8_t> codes;
  // These cases come before the Ctrl-and-letter rule below, which would otherwise type 08h as
  // Ctrl+H and 0Dh as Ctrl+M.
  switch (byte) {
    case '\r':
    case '\n':
      Press(codes, kEnter);
      return codes;
    case '\t':
      Press(codes, kTab);
      return codes;
    case 0x08:
      Press(codes, kBackspace);
      return codes;
    case 0x1B:
      Press(codes, kEsc);
      return codes;
    case 0x7F:
      PressWith(codes, kCtrl, kBackspace);
      return codes;
    case 0x00:
      PressWith(codes, kCtrl, 0x03);  // Ctrl+2
      return codes;
    case 0x1C:
      PressWith(codes, kCtrl, 0x2B);  // Ctrl+backslash
      return codes;
    case 0x1D:
      PressWith(codes, kCtrl, 0x1B);  // Ctrl+]
      return codes;
    case 0x1E:
      PressWith(codes, kCtrl, 0x07);  // Ctrl+6
      return codes;
    case 0x1F:
      PressWith(codes, kCtrl, 0x0C);  // Ctrl+-
      return codes;
    default:
      break;
  }
  // Only 01h..1Ah get here, so the sum stays within 'a'..'z': 03h gives 'c' and the codes 1Dh 2Eh
  // AEh 9Dh.
  if (byte < 0x20) {
    // Ctrl and the letter: 01h is Ctrl+A.
    PressWith(codes, kCtrl, PrintableKey(uint8_t('a' + byte - 1)).scan);
    return codes;
  }
  if (byte >= 0x80) {
    // Alt held while the number is typed on the keypad.
    static constexpr uint8_t kKeypad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                            0x4C, 0x4D, 0x47, 0x48, 0x49};
    codes.push_back(kAlt);
    // The number has three digits from 128 to 255, so no leading zero arises: 80h is typed 1, 2,
    // 8. Alt must be released after the last digit, as that ends the number.
    Press(codes, kKeypad[byte / 100]);
    Press(codes, kKeypad[byte / 10 % 10]);
    Press(codes, kKeypad[byte % 10]);
    codes.push_back(kAlt | kBreak);
    return codes;
  }
  const Key key = PrintableKey(byte);
  if (key.shift) {
    PressWith(codes, kLeftShift, key.scan);
  } else {
    Press(codes, key.scan);
  }
  return codes;
}

Typist::Next Typist::Take(uint8_t& byte) {
  while (!ended_) {
    std::streambuf* buffer = in_->rdbuf();
    if (!buffer) {
      ended_ = true;
      break;
    }
    // Bytes already in the buffer are invisible to poll, so the descriptor is asked only when the
    // buffer has none. The zero timeout returns at once, and a poll that fails also counts as
    // later. A closed pipe polls as ready, and the read below then finds the end.
    if (fd_ >= 0 && buffer->in_avail() == 0) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 0) <= 0) return Next::kLater;
    }
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      ended_ = true;
      break;
    }
    // The flag is a member, so a CR LF pair split between two calls still counts once. Dropping
    // the LF clears it: CR LF LF gives two line ends.
    const bool line_feed_after_cr = c == '\n' && after_cr_;
    after_cr_ = c == '\r';
    if (line_feed_after_cr) continue;
    byte = static_cast<uint8_t>(c);
    return Next::kByte;
  }
  return Next::kEnded;
}

}  // namespace pc
