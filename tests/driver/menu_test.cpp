// The console menu: its exact texts, how answers are read, and which player
// calls each answer leads to.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "driver/show.h"
#include "output/playback.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "player/state.h"
#include "screen/vga.h"
#include "support/mod_builder.h"

namespace {

const std::string kDeviceMenu = "Choose sound device\n1: GUS\n2: SB\n3: No sound\nChoice: ";
const std::string kPortMenu =
    "\nChoose Base-port\n1: 210\n2: 220\n3: 230\n4: 240\n5: 250\n6: 260\nChoice: ";

// The show's records as the run left them (they are the run's own, on its
// thread).
struct Records {
  uint8_t device_choice = 0;
  uint8_t port_choice = 0;
  uint8_t playback_started = 0;
  PlayerStateRecord player{};
};

struct MenuRun {
  int exit_code = -1;
  Records records;
  std::string output;
  uint8_t text_mode_after = 0;
  bool opened_module = false;
};

// Runs the menu on a machine whose Sound Blaster sits at 260h and whose GUS
// at 240h; playback that the menu started is stopped again.
MenuRun RunMenu(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  pc::MachineConfig config;
  config.console_in = &in;
  config.console_out = &out;
  config.sb.port = 0x260;
  config.gus.port = 0x240;
  const test::TempDir empty_folder;  // no poemtune.mod in it
  config.dos_directory = empty_folder.str();
  pc::Machine machine(config);
  MenuRun run;
  run.exit_code = machine.Run([&run] {
    auto keep = [&run] { run.records = {DeviceChoice, PortChoice, PlaybackStarted, PlayerState}; };
    try {
      ChooseSoundDevice();
    } catch (...) {  // the program's end by a run-time error
      keep();
      throw;
    }
    if (PlaybackStarted != 0) StopPlayback();
    keep();
  });
  run.output = out.str();
  run.text_mode_after = machine.vga().text_mode();
  for (const pc::TimelineEntry& entry : machine.timeline().entries()) {
    const auto* open = entry.As<pc::timeline::FileOpen>();
    if (open && open->name == "poemtune.mod") run.opened_module = true;
  }
  return run;
}

TEST(Menu, NoSoundAsksOneQuestionAndStartsNothing) {
  for (const char* input : {"3\n", "259\n", "-253\n", "  \n\n 3\n"}) {
    SCOPED_TRACE(input);
    const MenuRun run = RunMenu(input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, kDeviceMenu);
    EXPECT_EQ(run.records.device_choice, 3);
    EXPECT_EQ(run.records.playback_started, 0);
    EXPECT_FALSE(run.opened_module);
    EXPECT_EQ(run.records.player.MasterVolume, 0);
    EXPECT_EQ(run.records.player.DeviceType, 0);
  }
}

TEST(Menu, DeviceAnswersSelectTheCardAtThePort) {
  struct Case {
    const char* input;
    uint8_t device_choice;
    uint8_t port_choice;
    uint16_t device_type;  // 0 when no device is selected
  };
  const Case cases[] = {
      {"1\n4\n", 1, 4, 2},
      {"2\n6\n", 2, 6, 1},
      {"12 34\n", 12, 0, 0},     // 12 read, the rest of the line dropped, then end of input
      {"12 34\n5\n", 12, 5, 0},  // the second answer is the next line
      {"2\n7\n", 2, 7, 0},
      {"1\n0\n", 1, 0, 0},
      {"513\n262\n", 1, 6, 2},  // low 8 bits of each answer
      {"", 0, 0, 0},            // end of input reads 0 at both questions
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const MenuRun run = RunMenu(c.input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, kDeviceMenu + kPortMenu);
    EXPECT_EQ(run.records.device_choice, c.device_choice);
    EXPECT_EQ(run.records.port_choice, c.port_choice);
    EXPECT_EQ(run.records.player.DeviceType, c.device_type);
    // Every answer that reached the second question sets the volume, loads
    // the module and starts playback, whatever was selected.
    EXPECT_EQ(run.records.player.MasterVolume, 35);
    EXPECT_TRUE(run.opened_module);
    EXPECT_EQ(run.records.playback_started, 1);
    EXPECT_EQ(run.records.player.MixRate, 16100);
  }
  // The selected ports: GUS at 240h, Sound Blaster at 260h.
  EXPECT_EQ(RunMenu("1\n4\n").records.player.GusPort, 0x240);
  const MenuRun sb = RunMenu("2\n6\n");
  EXPECT_EQ(sb.records.player.OutputPort, 0x260);
  EXPECT_EQ(sb.records.player.DspWritePort, 0x26C);
}

TEST(Menu, LettersEndTheProgramWithErrorOneHundredSix) {
  struct Case {
    const char* input;
    std::string menus;
  };
  const Case cases[] = {{"abc\n", kDeviceMenu}, {"2\nport\n", kDeviceMenu + kPortMenu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const MenuRun run = RunMenu(c.input);
    EXPECT_EQ(run.exit_code, 106);
    EXPECT_TRUE(run.output.starts_with(c.menus));
    EXPECT_NE(run.output.find("106", c.menus.size()), std::string::npos);
    EXPECT_TRUE(run.text_mode_after);
    EXPECT_EQ(run.records.playback_started, 0);
    EXPECT_FALSE(run.opened_module);
  }
}

}  // namespace
