// The console on the text screen: the BIOS teletype, DOS's line input with
// its echo, the typing pace of the console's input and DOS's prompt.
#include <gtest/gtest.h>

#include <string>

#include "driver/platform.h"
#include "pc_fixture.h"

namespace {

using pctest::TestMachine;

// The characters of a text row, without the blanks at its end.
std::string Row(TestMachine& t, int row) {
  std::string text;
  for (int column = 0; column < 80; ++column) {
    text += char(t.machine.memory()[0xB8000 + (row * 80 + column) * 2]);
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(Console, TheTeletypeWrapsAtColumn80AndScrollsAtRow25) {
  TestMachine t;
  uint8_t row = 0, column = 0;
  t.Run([&] {
    t.machine.console().Output("ab\bc\a\r\n" + std::string(85, 'x'));
    t.machine.bios().Cursor(row, column);
    EXPECT_EQ(Row(t, 0), "ac");  // Backspace moves back; the bell writes nothing
    EXPECT_EQ(Row(t, 1), std::string(80, 'x'));
    EXPECT_EQ(Row(t, 2), "xxxxx");
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 5);
    for (int line = 3; line <= 24; ++line)
      t.machine.console().Output("\r\nline " + std::to_string(line));
    // The cell the cursor is on when the line feed comes (after the CR).
    t.machine.memory()[0xB8000 + (24 * 80 + 0) * 2 + 1] = 0x1F;
    t.machine.console().Output("\r\nline 25\r\nline 26");
    t.machine.bios().Cursor(row, column);
  });
  EXPECT_EQ(t.machine.bios().beeps(), 1u);
  // Two lines went off the top; the last line is the newest.
  EXPECT_EQ(Row(t, 0), "xxxxx");
  EXPECT_EQ(Row(t, 1), "line 3");
  EXPECT_EQ(Row(t, 24), "line 26");
  EXPECT_EQ(row, 24);
  EXPECT_EQ(column, 7);
  // The first new line took the attribute of the cell the cursor was on.
  EXPECT_EQ(t.machine.memory()[0xB8000 + (23 * 80 + 79) * 2 + 1], 0x1F);
  EXPECT_EQ(t.machine.memory()[0xB8000 + (22 * 80 + 79) * 2 + 1], 0x07);
}

TEST(Console, ALineIsTypedWithEchoBackspaceAndEnter) {
  struct Case {
    const char* what;
    std::string typed;
    std::string line;  // as the read gives it
    std::string row;   // as the screen shows it
    uint64_t beeps;
  };
  const Case cases[] = {
      {"digits and Enter", "42\n", "42\r\n", "42", 0},
      {"Backspace erases", "12\b3\n", "13\r\n", "13", 0},
      {"CR LF is one Enter", "7\r\n8\n", "7\r\n", "7", 0},
      {"a tab to column 8, a control character as ^A", "1\tx\x01\n", "1\tx\x01\r\n", "1       x^A",
       0},
      {"Backspace over ^A erases both", "x\x01\b\n", "x\r\n", "x", 0},
      {"127 characters at most; more beep", std::string(130, 'a') + "\n",
       std::string(127, 'a') + "\r\n", std::string(80, 'a'), 3},
      {"the end of input ends the line", "5", "5", "5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine t({}, c.typed);
    std::string line;
    t.Run([&] { EXPECT_TRUE(t.machine.console().ReadLine(line)); });
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(Row(t, 0), c.row);
    EXPECT_EQ(t.machine.bios().beeps(), c.beeps);
  }
  TestMachine empty;
  std::string line;
  empty.Run([&] { EXPECT_FALSE(empty.machine.console().ReadLine(line)); });
}

TEST(Console, TheInputIsTypedAtItsPaceOnceTheProgramWaits) {
  pc::MachineConfig config;
  config.type_pace_ms = 100;
  TestMachine t(config, "2\n3\n");
  std::vector<double> at_s;
  t.Run([&] {
    DelayMs(500);  // typing starts when the read begins, not before
    ConsoleWrite("Choice: ");
    at_s.push_back(t.machine.now_seconds());
    EXPECT_EQ(ConsoleReadInteger(), 2);
    ConsoleSkipLine();
    at_s.push_back(t.machine.now_seconds());
    EXPECT_EQ(ConsoleReadInteger(), 3);
    at_s.push_back(t.machine.now_seconds());
  });
  ASSERT_EQ(at_s.size(), 3u);
  EXPECT_NEAR(at_s[1] - at_s[0], 0.2, 1e-6);  // "2" and Enter
  EXPECT_NEAR(at_s[2] - at_s[1], 0.2, 1e-6);
  EXPECT_EQ(Row(t, 0), "Choice: 2");
  EXPECT_EQ(Row(t, 1), "3");
  EXPECT_EQ(t.out.str(), "Choice: ");  // the mirror has no echo
}

TEST(Console, DosShowsItsPromptBeforeAndAfterTheProgram) {
  pc::MachineConfig config;
  config.dos_command = "POEMSHOW";
  TestMachine t(config);
  EXPECT_EQ(t.Run([] { ConsoleWriteLine("Hello"); }), 0);
  EXPECT_EQ(Row(t, 0), "C:\\>POEMSHOW");
  EXPECT_EQ(Row(t, 1), "Hello");
  EXPECT_EQ(Row(t, 2), "");
  EXPECT_EQ(Row(t, 3), "C:\\>");
  EXPECT_EQ(t.out.str(), "Hello\n");  // the prompt is not mirrored
}

}  // namespace
