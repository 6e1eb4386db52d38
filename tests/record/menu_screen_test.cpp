// The menu on the machine's text screen in a headless run, answered from
// standard input: what the character and attribute memory holds, and the
// 720 x 400 frame the VGA scans out of it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/show.h"
#include "host/common/options.h"
#include "host/common/run_setup.h"
#include "pc/machine.h"
#include "support/fixed_rtc.h"
#include "support/png_reader.h"

namespace {

constexpr uint32_t kTextMemory = 0xB8000;

// The last text screen before the first picture of mode 13h: the answered
// menu, with the text memory as it stood at that frame.
class MenuCatcher : public pc::FrameSink {
 public:
  explicit MenuCatcher(const pc::Machine& machine) : machine_(machine) {}
  bool WantsFrame(pc::Subticks) override { return !graphics_seen_; }
  void OnFrame(const pc::Frame& frame) override {
    if (!frame.text_mode) {
      graphics_seen_ = true;
      return;
    }
    menu = frame;
    const uint8_t* text = machine_.memory() + kTextMemory;
    memory.assign(text, text + 80 * 25 * 2);
  }
  pc::Frame menu;
  std::vector<uint8_t> memory;

 private:
  const pc::Machine& machine_;
  bool graphics_seen_ = false;
};

TEST(MenuScreen, HoldsThePromptTheMenuAndTheTypedAnswers) {
  // As poemshow --headless sets the machine up, with its default typing pace.
  pc::MachineConfig config =
      host::MachineConfigFor(host::Options{}, std::string(POEM_BINARY_DIR) + "/assets");
  config.rtc_start = test::FixedRtcStart();
  std::istringstream answers("2\n2\n");
  std::ostringstream console;
  config.console_in = &answers;
  config.console_out = &console;
  pc::Machine machine(config);
  MenuCatcher catcher(machine);
  machine.SetFrameSink(&catcher);
  ASSERT_EQ(machine.Run([] { ShowProgram(); }), 0);
  machine.SetFrameSink(nullptr);

  const std::vector<std::string> rows = {"C:\\>POEMSHOW",
                                         "Choose sound device",
                                         "1: GUS",
                                         "2: SB",
                                         "3: No sound",
                                         "Choice: 2",
                                         "",
                                         "Choose Base-port",
                                         "1: 210",
                                         "2: 220",
                                         "3: 230",
                                         "4: 240",
                                         "5: 250",
                                         "6: 260",
                                         "Choice: 2"};
  ASSERT_EQ(catcher.memory.size(), 4000u);
  for (int row = 0; row < 25; ++row) {
    std::string text;
    for (int column = 0; column < 80; ++column) {
      text += char(catcher.memory[size_t(row * 80 + column) * 2]);
      EXPECT_EQ(catcher.memory[size_t(row * 80 + column) * 2 + 1], 0x07) << row << ", " << column;
    }
    const std::string wanted = row < int(rows.size()) ? rows[size_t(row)] : "";
    EXPECT_EQ(text, wanted + std::string(80 - wanted.size(), ' ')) << "row " << row;
  }

  // The frame, dot for dot as stored (tests/data/menu-frame.png; the
  // README's docs/menu.png is the same picture).
  ASSERT_EQ(catcher.menu.width, 720);
  ASSERT_EQ(catcher.menu.height, 400);
  int width = 0, height = 0;
  std::vector<uint8_t> stored;
  ASSERT_TRUE(
      test::ReadPng(std::string(POEM_TEST_DATA) + "/menu-frame.png", width, height, stored));
  ASSERT_EQ(width, 720);
  ASSERT_EQ(height, 400);
  EXPECT_TRUE(catcher.menu.rgb == stored) << "the menu's frame differs from the stored one";
}

}  // namespace
