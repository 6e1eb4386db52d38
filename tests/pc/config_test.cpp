// How a machine is configured: the check of a whole configuration, where its
// devices sit on the port bus, a device that installs and removes itself, and
// the devices' resets.
#include "pc/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/platform.h"
#include "pc/dac.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/sb_dsp.h"
#include "pc/vga.h"
#include "pc_fixture.h"

namespace {

using pctest::TestMachine;

TEST(MachineConfig, TheCheckNamesTheDeviceAtFault) {
  struct Case {
    const char* what;
    std::function<void(pc::MachineConfig&)> change;
    std::string message;  // empty: a machine can be built
  };
  const std::string kSharing = "the Sound Blaster (240h) and the GUS (240h) would share ports";
  const Case cases[] = {
      {"the defaults", [](pc::MachineConfig&) {}, ""},
      {"640 KiB", [](pc::MachineConfig& c) { c.memory_kib = 640; }, ""},
      {"641 KiB", [](pc::MachineConfig& c) { c.memory_kib = 641; },
       "conventional memory is at most 640 KiB"},
      {"no CPU speed", [](pc::MachineConfig& c) { c.cpu_speed = 0; },
       "CPU speed must be a positive number"},
      {"a CPU speed that is no number", [](pc::MachineConfig& c) { c.cpu_speed = std::nan(""); },
       "CPU speed must be a positive number"},
      {"the Sound Blaster between jumper settings", [](pc::MachineConfig& c) { c.sb.port = 0x225; },
       "the Sound Blaster's base port must be 210h to 260h in steps of 10h"},
      {"the GUS beyond its jumpers", [](pc::MachineConfig& c) { c.gus.port = 0x270; },
       "the GUS's base port must be 210h to 260h in steps of 10h"},
      {"768 KiB on the GUS", [](pc::MachineConfig& c) { c.gus.memory_kib = 768; },
       "GUS memory must be 256, 512 or 1024 KiB"},
      {"the DAC on the VGA's ports", [](pc::MachineConfig& c) { c.dac.port = 0x3C8; },
       "the DAC's port must be 100h to 3FFh outside the video ports 3B0h to 3DFh"},
      {"both cards at 240h", [](pc::MachineConfig& c) { c.sb.port = 0x240; }, kSharing},
      {"both at 240h with the GUS left out",
       [](pc::MachineConfig& c) {
         c.sb.port = 0x240;
         c.gus.present = false;
       },
       ""},
      {"the DAC on the Sound Blaster", [](pc::MachineConfig& c) { c.dac.port = 0x22C; },
       "the DAC at 22Ch lies on a sound card's ports"},
      {"the DAC on the GUS's upper ports", [](pc::MachineConfig& c) { c.dac.port = 0x345; },
       "the DAC at 345h lies on a sound card's ports"},
      {"the DAC where the left-out Sound Blaster would be",
       [](pc::MachineConfig& c) {
         c.dac.port = 0x22C;
         c.sb.present = false;
       },
       ""},
      {"the cards first, then the DAC",
       [](pc::MachineConfig& c) {
         c.sb.port = 0x240;
         c.dac.port = 0x24C;
       },
       kSharing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::MachineConfig config;
    c.change(config);
    EXPECT_EQ(pc::CheckConfig(config).message, c.message);
    if (c.message.empty()) continue;
    // Built anyway, the machine refuses with the same message.
    try {
      pc::Machine machine(config);
      ADD_FAILURE() << "the machine was built";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(MachineConfig, DevicesSitWhereTheConfigurationPutsThem) {
  struct Case {
    const char* what;
    std::function<void(pc::MachineConfig&)> change;
    uint16_t port;
    uint8_t read;  // after 5Ah was written there
  };
  const Case cases[] = {
      {"the DAC at 378h", [](pc::MachineConfig&) {}, 0x378, 0x5A},
      {"the DAC moved to 278h", [](pc::MachineConfig& c) { c.dac.port = 0x278; }, 0x278, 0x5A},
      {"nothing at 378h then", [](pc::MachineConfig& c) { c.dac.port = 0x278; }, 0x378, 0xFF},
      {"the GUS's voice select at 342h", [](pc::MachineConfig&) {}, 0x342, 0x5A},
      {"the GUS at 260h", [](pc::MachineConfig& c) { c.gus.port = 0x260; }, 0x362, 0x5A},
      {"no GUS", [](pc::MachineConfig& c) { c.gus.present = false; }, 0x342, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::MachineConfig config;
    c.change(config);
    TestMachine t(config);
    uint8_t read = 0;
    t.Run([&] {
      PortOut(c.port, 0x5A);
      read = PortIn(c.port);
    });
    EXPECT_EQ(read, c.read);
  }
}

// Answers 42h at its two ports and counts the machine's catch-ups.
class Probe : public pc::Device {
 public:
  pc::PortRanges ports() const override { return {{0x300, 2}}; }
  void Reset() override {}
  uint8_t In(uint16_t) override { return 0x42; }
  void Out(uint16_t, uint8_t) override {}
  void CatchUp() override { ++catch_ups; }
  int catch_ups = 0;
};

TEST(MachineConfig, ADeviceInstallsItselfAndRemovesItself) {
  TestMachine t;
  Probe probe;
  const pc::Subticks frame = static_cast<pc::Subticks>(pc::Vga::kFrameSubticks) + 1;
  t.Run([&] {
    probe.Install(t.machine);
    EXPECT_EQ(PortIn(0x300), 0x42);
    EXPECT_EQ(PortIn(0x301), 0x42);
    EXPECT_EQ(PortIn(0x302), 0xFF);
    t.machine.Advance(frame);  // a scan-out catches the devices up
    EXPECT_GE(probe.catch_ups, 1);

    probe.Remove(t.machine);
    const int catch_ups = probe.catch_ups;
    EXPECT_EQ(PortIn(0x300), 0xFF);
    EXPECT_EQ(PortIn(0x301), 0xFF);
    t.machine.Advance(frame);
    EXPECT_EQ(probe.catch_ups, catch_ups);
  });
}

struct ManualClock : pc::Clock {
  void Set(pc::Subticks t) { now_ = t; }
};

// Each device, its registers changed through its ports, then reset: it reads
// as it did when it was built.
TEST(Devices, AResetPutsTheRegistersBackInTheirPowerOnState) {
  ManualClock clock;
  pc::Timeline timeline;
  pc::AudioLine line;
  const pc::CardWiring wiring{clock, line};
  std::vector<uint8_t> memory(1 << 20);
  pc::Pic pic;
  pc::Pit pit(clock, timeline);
  pc::Vga vga(clock, timeline, memory.data());
  pc::SbDsp dsp(wiring, pc::SbDspConfig{});
  pc::PortDac dac(wiring, pc::PortDacConfig{});
  pc::Gf1 gf1(wiring, pc::Gf1Config{});
  struct Case {
    const char* what;
    pc::Device& device;
    std::function<void()> change;
    std::function<uint32_t()> state;
  };
  const Case cases[] = {
      {"PIC mask", pic, [&] { pic.Out(0x21, 0xFE); }, [&] { return uint32_t{pic.mask()}; }},
      {"PIT divisor and mode", pit,
       [&] {
         pit.Out(0x43, 0x34);
         pit.Out(0x40, 74);
         pit.Out(0x40, 0);
       },
       [&] { return pit.divisor() << 8 | pit.mode(); }},
      {"VGA mode and maximum scan line", vga,
       [&] {
         vga.SetMode(0x13);
         vga.Out(0x3D4, 0x09);
         vga.Out(0x3D5, 0x46);
       },
       [&] { return uint32_t{vga.mode()} << 8 | vga.crtc(0x09); }},
      {"DSP speaker", dsp, [&] { dsp.Out(0x22C, 0xD1); },
       [&] { return uint32_t{dsp.speaker_on()}; }},
      {"DAC level", dac, [&] { dac.Out(0x378, 0x12); }, [&] { return uint32_t{dac.In(0x378)}; }},
      {"GF1 voices and reset register", gf1,
       [&] {
         gf1.Out(0x343, 0x0E);
         gf1.Out(0x345, 31);
         gf1.Out(0x343, 0x4C);
         gf1.Out(0x345, 0x03);
       },
       [&] { return uint32_t(gf1.active_voices()) << 8 | gf1.reset_register(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t built = c.state();
    c.change();
    EXPECT_NE(c.state(), built) << "the change changed nothing";
    c.device.Reset();
    EXPECT_EQ(c.state(), built);
  }
}

}  // namespace
