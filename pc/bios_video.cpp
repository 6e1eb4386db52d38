// The BIOS's text output (INT 10h): the teletype (AH = 0Eh), the cursor
// (AH = 02h set, 03h read) and the data area fields that go with them and
// with the mode sets. Like the rest of the console it takes no virtual time.
#include <cstring>

#include "pc/bios.h"
#include "pc/bios_data.h"
#include "pc/core.h"

namespace pc {

namespace {

constexpr uint16_t kCrtcIndexPort = 0x3D4;
constexpr uint16_t kCrtcDataPort = 0x3D5;

}  // namespace

void Bios::SetVideoData(uint8_t mode) {
  using namespace bios_data;
  BiosData bda(memory_);
  const bool text = mode == 0x03;
  bda.byte(kVideoMode) = mode;
  bda.set_word(kColumns, text ? 80 : 40);
  bda.set_word(kPageSize, text ? 0x1000 : 0xFA00);
  bda.set_word(kPageStart, 0);
  for (uint16_t i = 0; i < 16; ++i) bda.byte(uint16_t(kCursorPosition + i)) = 0;
  // The cursor's lines as a CGA would have them (6 and 7); the VGA's own are
  // 13 and 14 of its 16-line cells.
  bda.set_word(kCursorShape, 0x0607);
  bda.byte(kActivePage) = 0;
  bda.set_word(kCrtcPort, kCrtcIndexPort);
  bda.byte(kModeControl) = text ? 0x29 : 0x09;
  bda.byte(kRowsLessOne) = 24;
  bda.set_word(kCharHeight, text ? 16 : 8);
}

void Bios::Cursor(uint8_t& row, uint8_t& column) {
  BiosData bda(memory_);
  column = bda.byte(bios_data::kCursorPosition);
  row = bda.byte(bios_data::kCursorPosition + 1);
}

void Bios::SetCursor(uint8_t row, uint8_t column) {
  BiosData bda(memory_);
  bda.byte(bios_data::kCursorPosition) = column;
  bda.byte(bios_data::kCursorPosition + 1) = row;
  const uint16_t cell = static_cast<uint16_t>(row * bda.word(bios_data::kColumns) + column);
  core_.BusOut(kCrtcIndexPort, 0x0E);
  core_.BusOut(kCrtcDataPort, static_cast<uint8_t>(cell >> 8));
  core_.BusOut(kCrtcIndexPort, 0x0F);
  core_.BusOut(kCrtcDataPort, static_cast<uint8_t>(cell));
}

void Bios::Teletype(uint8_t character) {
  BiosData bda(memory_);
  uint8_t row, column;
  Cursor(row, column);
  const int columns = bda.word(bios_data::kColumns);
  const int rows = bda.byte(bios_data::kRowsLessOne) + 1;
  uint8_t* text = memory_ + kTextMemory;
  auto cell = [&](int r, int c) { return size_t(r * columns + c) * 2; };
  switch (character) {
    case 0x07:
      ++beeps_;  // the bell: the speaker is not part of the machine
      return;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x0A:
      ++row;
      break;
    case 0x0D:
      column = 0;
      break;
    default:
      text[cell(row, column)] = character;  // the attribute stays
      if (++column >= columns) {
        column = 0;
        ++row;
      }
      break;
  }
  if (row >= rows) {
    // Up one line; the new last line blank in the attribute of the cell the
    // cursor was on.
    const uint8_t attribute = text[cell(rows - 1, column) + 1];
    std::memmove(text, text + cell(1, 0), cell(rows - 1, 0));
    for (int c = 0; c < columns; ++c) {
      text[cell(rows - 1, c)] = ' ';
      text[cell(rows - 1, c) + 1] = attribute;
    }
    row = static_cast<uint8_t>(rows - 1);
  }
  SetCursor(row, column);
}

}  // namespace pc
