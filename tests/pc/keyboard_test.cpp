// The keyboard: scan codes from the host through the 8042 controller and
// the BIOS's INT 09h handler into the key buffer, read with INT 16h; the
// controller's and the keyboard's answers to commands.
#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "driver/platform.h"
#include "pc_fixture.h"

namespace {

using pctest::TestMachine;

// The keys INT 16h AH = 00h gives for the codes the keyboard sent, until
// none is left. The codes come from the host, or (`straight`) go into the
// keyboard at once, as a keyboard sends what is typed on it.
std::vector<uint16_t> KeysFor(const std::vector<uint8_t>& codes, TestMachine& t,
                              bool straight = false) {
  std::vector<uint16_t> keys;
  t.Run([&] {
    if (straight) {
      for (uint8_t code : codes) t.machine.keyboard().Send(code, t.machine.now_subticks());
    } else {
      t.machine.keys().Send(codes);
    }
    for (;;) {
      bool ended = false;
      const uint16_t key = t.machine.bios().ReadKey(ended);
      if (ended) break;
      keys.push_back(key);
    }
  });
  return keys;
}

TEST(Keyboard, ScanCodesBecomeTheKeysTheBiosStores) {
  struct Case {
    const char* what;
    std::vector<uint8_t> codes;
    std::vector<uint16_t> keys;
  };
  const Case cases[] = {
      {"a", {0x1E, 0x9E}, {0x1E61}},
      {"Shift and a", {0x2A, 0x1E, 0x9E, 0xAA}, {0x1E41}},
      {"right Shift and 2", {0x36, 0x03, 0x83, 0xB6}, {0x0340}},
      {"Ctrl and c", {0x1D, 0x2E, 0xAE, 0x9D}, {0x2E03}},
      {"Alt and x", {0x38, 0x2D, 0xAD, 0xB8}, {0x2D00}},
      {"CapsLock, then a and Shift+a",
       {0x3A, 0xBA, 0x1E, 0x9E, 0x2A, 0x1E, 0x9E, 0xAA},
       {0x1E41, 0x1E61}},
      {"Enter, Backspace, Esc, Space",
       {0x1C, 0x9C, 0x0E, 0x8E, 0x01, 0x81, 0x39, 0xB9},
       {0x1C0D, 0x0E08, 0x011B, 0x3920}},
      {"keypad 7 with NumLock on (as at power-on), then off",
       {0x47, 0xC7, 0x45, 0xC5, 0x47, 0xC7},
       {0x4737, 0x4700}},
      {"Alt with 6 and 5 on the keypad: A", {0x38, 0x4D, 0xCD, 0x4C, 0xCC, 0xB8}, {0x0041}},
      {"grey Up, as the 84-key read gives it", {0xE0, 0x48, 0xE0, 0xC8}, {0x4800}},
      {"keypad Enter and keypad /",
       {0xE0, 0x1C, 0xE0, 0x9C, 0xE0, 0x35, 0xE0, 0xB5},
       {0x1C0D, 0x352F}},
      {"the keyboard's own shifts around a grey key are no keys",
       {0xE0, 0x2A, 0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0xAA},
       {0x4700}},
      {"right Ctrl (E0h 1Dh) and c", {0xE0, 0x1D, 0x2E, 0xAE, 0xE0, 0x9D}, {0x2E03}},
      {"F1 and F2; F11 is dropped by the 84-key read",
       {0x3B, 0xBB, 0x57, 0xD7, 0x3C, 0xBC},
       {0x3B00, 0x3C00}},
      {"Pause's six codes pass over", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1E, 0x9E}, {0x1E61}},
      {"releases alone store nothing", {0x9E, 0xAA, 0xB8}, {}},
  };
  for (const Case& c : cases) {
    TestMachine t;
    EXPECT_EQ(KeysFor(c.codes, t), c.keys) << c.what;
  }
}

TEST(Keyboard, AFullBufferHoldsFifteenKeysAndDropsTheNext) {
  std::vector<uint8_t> sixteen;
  for (uint8_t i = 0; i < 16; ++i) {
    sixteen.push_back(uint8_t(0x02 + i % 10));
    sixteen.push_back(uint8_t(0x82 + i % 10));
  }
  TestMachine t;
  // Typed on the keyboard faster than the program reads (the host's keys
  // would wait for room instead).
  const std::vector<uint16_t> keys = KeysFor(sixteen, t, true);
  ASSERT_EQ(keys.size(), 15u);
  EXPECT_EQ(keys.front(), 0x0231);
  EXPECT_EQ(keys.back(), 0x0635);  // the fifteenth: 5
  EXPECT_EQ(t.machine.bios().keys_dropped(), 1u);
}

TEST(Keyboard, TheControllerHoldsOneByteAtATimeAndRaisesIrq1) {
  TestMachine t;
  t.Run([&] {
    SetInterruptVector(0x09, [] {});  // nobody reads port 60h
    const uint8_t codes[] = {0x1E, 0x9E};
    t.machine.keys().Send(codes);
    BiosWait(0, 20000);
    EXPECT_EQ(PortIn(0x64) & 0x01, 0x01);  // output buffer full
    EXPECT_EQ(PortIn(0x60), 0x1E);
    EXPECT_EQ(PortIn(0x60), 0x9E);  // the next, once the first was read
    EXPECT_EQ(PortIn(0x64) & 0x01, 0x00);
    // A command to the controller answers ahead of keys: its self test.
    PortOut(0x64, 0xAA);
    BiosWait(0, 1000);
    EXPECT_EQ(PortIn(0x60), 0x55);
  });
  EXPECT_EQ(t.machine.keyboard().lost_codes(), 0u);
}

// Port writes: (port, byte).
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

void Write(const Writes& writes) {
  for (const auto& [port, value] : writes) PortOut(port, value);
}

// The bytes the controller has for a program that polls it (bit 0 of port
// 64h, then port 60h), until none has come for about a millisecond.
std::vector<uint8_t> Polled() {
  std::vector<uint8_t> bytes;
  for (int quiet = 0; quiet < 1000; ++quiet) {
    if (PortIn(0x64) & 0x01) {
      bytes.push_back(PortIn(0x60));
      quiet = 0;
    }
  }
  return bytes;
}

struct CommandCase {
  const char* what;
  Writes writes;
  std::vector<uint8_t> answers;
};

const CommandCase kCommands[] = {
    {"20h reads the command byte", {{0x64, 0x20}}, {0x45}},
    {"60h writes it", {{0x64, 0x60}, {0x60, 0x47}, {0x64, 0x20}}, {0x47}},
    {"AAh tests the controller", {{0x64, 0xAA}}, {0x55}},
    {"ABh tests the keyboard's lines", {{0x64, 0xAB}}, {0x00}},
    {"ADh turns the keyboard off: bit 4 of the command byte", {{0x64, 0xAD}, {0x64, 0x20}}, {0x55}},
    {"AEh turns it on again", {{0x64, 0xAD}, {0x64, 0xAE}, {0x64, 0x20}}, {0x45}},
    {"D1h takes the next byte itself", {{0x64, 0xD1}, {0x60, 0xDF}}, {}},
    {"the controller's answers in the order asked", {{0x64, 0x20}, {0x64, 0xAA}}, {0x45, 0x55}},
    {"F4h to the keyboard: acknowledged", {{0x60, 0xF4}}, {0xFA}},
    {"EDh and the LEDs: each acknowledged", {{0x60, 0xED}, {0x60, 0x02}}, {0xFA, 0xFA}},
    {"F3h and the rate: each acknowledged", {{0x60, 0xF3}, {0x60, 0x20}}, {0xFA, 0xFA}},
    {"EEh echoes", {{0x60, 0xEE}}, {0xEE}},
    {"F2h: acknowledged, then the keyboard's ID", {{0x60, 0xF2}}, {0xFA, 0xAB, 0x83}},
    {"FFh: acknowledged, then the self test passed", {{0x60, 0xFF}}, {0xFA, 0xAA}},
};

TEST(Keyboard, EachCommandIsAnsweredAsThePcAnswersIt) {
  for (const CommandCase& c : kCommands) {
    SCOPED_TRACE(c.what);
    TestMachine t;
    std::vector<uint8_t> answers;
    t.Run([&] {
      DisableInterrupts();  // a program that polls
      Write(c.writes);
      answers = Polled();
    });
    EXPECT_EQ(answers, c.answers);
  }
}

TEST(Keyboard, AnswersComeAheadOfKeysAndTheControllersAlsoWithTheKeyboardOff) {
  TestMachine t;
  t.Run([&] {
    DisableInterrupts();
    pc::KeyboardController& keyboard = t.machine.keyboard();
    // A (1Eh) in the output buffer and its release held: the controller's
    // answer comes next, then the keyboard's, then the key it held.
    keyboard.Send(0x1E, t.machine.now_subticks());
    keyboard.Send(0x9E, t.machine.now_subticks());
    Write({{0x60, 0xF2}, {0x64, 0x20}});
    EXPECT_EQ(Polled(), (std::vector<uint8_t>{0x1E, 0x45, 0xFA, 0xAB, 0x83, 0x9E}));
    // With the keyboard off its keys wait, but the controller still answers.
    Write({{0x64, 0xAD}});
    keyboard.Send(0x30, t.machine.now_subticks());
    Write({{0x64, 0x20}});
    EXPECT_EQ(Polled(), (std::vector<uint8_t>{0x55}));
    Write({{0x64, 0xAE}});
    EXPECT_EQ(Polled(), (std::vector<uint8_t>{0x30}));
  });
}

TEST(Keyboard, TheBiosInterruptTakesNoAnswerForAKey) {
  // With the BIOS's INT 09h handler running: no key in the buffer, the shift
  // flags as at power-on (NumLock on) whatever the answers' bytes are as scan
  // codes; the keyboard's acknowledgement is noted at 0040:0097h (bit 4); the
  // controller's answers are left for the program, which polls for them.
  struct Case {
    const char* what;
    Writes writes;
    bool acknowledged;
    std::vector<uint8_t> polled;
  };
  const Case cases[] = {
      {"20h: 45h, NumLock's make code", {{0x64, 0x20}}, false, {0x45}},
      {"20h after 60h 47h: keypad 7's", {{0x64, 0x60}, {0x60, 0x47}, {0x64, 0x20}}, false, {0x47}},
      {"AAh", {{0x64, 0xAA}}, false, {0x55}},
      {"F4h", {{0x60, 0xF4}}, true, {}},
      {"EDh and the LEDs", {{0x60, 0xED}, {0x60, 0x02}}, true, {}},
      {"F2h", {{0x60, 0xF2}}, true, {}},
      {"FFh", {{0x60, 0xFF}}, true, {}},
      {"EEh", {{0x60, 0xEE}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine t;
    std::vector<uint8_t> polled;
    uint16_t key = 0;
    bool got_key = true;
    t.Run([&] {
      Write(c.writes);
      BiosWait(0, 2000);
      got_key = t.machine.bios().PeekKey(key);
      polled = Polled();
    });
    EXPECT_FALSE(got_key) << std::hex << key;
    EXPECT_EQ(t.machine.memory()[0x417], 0x20);
    EXPECT_EQ((t.machine.memory()[0x497] & 0x10) != 0, c.acknowledged);
    EXPECT_EQ(polled, c.polled);
  }
}

TEST(Keyboard, AKeyTheProgramReadItselfIsNotStoredAgain) {
  // The program reads the byte with interrupts off; the request it raised
  // is taken afterwards and finds the output buffer empty.
  TestMachine t;
  std::vector<uint8_t> polled;
  uint16_t key = 0;
  bool got_key = true;
  t.Run([&] {
    const bool were = DisableInterrupts();
    t.machine.keyboard().Send(0x1E, t.machine.now_subticks());
    polled = Polled();
    RestoreInterrupts(were);
    got_key = t.machine.bios().PeekKey(key);
  });
  EXPECT_EQ(polled, (std::vector<uint8_t>{0x1E}));
  EXPECT_FALSE(got_key) << std::hex << key;
}

}  // namespace
