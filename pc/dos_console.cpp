// DOS's console: output through the BIOS teletype, the buffered line input
// of a read from the console (echo, Backspace, Enter; at most 127
// characters, a full line beeps), and the prompt DOS shows before and after
// the program. It takes no virtual time but the wait for keys.
#include <string>
#include <vector>

#include "pc/machine.h"

namespace pc {

namespace {

// A line of the console: 127 characters and the CR.
constexpr size_t kLineCharacters = 127;
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kEnter = 0x0D;

}  // namespace

void Machine::DosWrite(const std::string& text) {
  for (char c : text) BiosTeletype(static_cast<uint8_t>(c));
}

void Machine::DosPrompt(const std::string& command) {
  DosWrite("C:\\>" + command);
}

bool Machine::DosReadLine(std::string& line) {
  line.clear();
  // How many columns each character's echo took (a control character shows
  // as ^ and a letter, a tab up to the next multiple of 8).
  std::vector<uint8_t> widths;
  for (;;) {
    bool ended = false;
    const uint16_t key = BiosReadKey(ended);
    if (ended) return !line.empty();  // what was typed before the end
    const uint8_t ascii = key & 0xFF;
    if (ascii == 0x00) continue;  // keys without a character (BiosReadKey gives E0h ones so)
    if (ascii == kEnter) {
      line += "\r\n";
      DosWrite("\r\n");
      return true;
    }
    if (ascii == kBackspace) {
      if (line.empty()) continue;
      for (uint8_t i = 0; i < widths.back(); ++i) DosWrite("\b \b");
      line.pop_back();
      widths.pop_back();
      continue;
    }
    if (line.size() >= kLineCharacters) {
      BiosTeletype(kBell);
      continue;
    }
    uint8_t row, column;
    BiosCursor(row, column);
    line += static_cast<char>(ascii);
    if (ascii == kTab) {
      const uint8_t width = static_cast<uint8_t>(8 - column % 8);
      DosWrite(std::string(width, ' '));
      widths.push_back(width);
    } else if (ascii < 0x20) {
      DosWrite(std::string{'^', static_cast<char>(ascii + 0x40)});
      widths.push_back(2);
    } else {
      BiosTeletype(ascii);
      widths.push_back(1);
    }
  }
}

}  // namespace pc
