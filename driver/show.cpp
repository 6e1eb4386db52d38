#include "driver/show.h"

#include "driver/platform.h"
#include "output/playback.h"
#include "player/module.h"
#include "player/state.h"
#include "screen/glyphs.h"
#include "screen/plasma.h"
#include "screen/vga.h"

constinit thread_local uint8_t DeviceChoice{};
constinit thread_local uint8_t PortChoice{};
constinit thread_local uint16_t FadeLevel{};
constinit thread_local uint8_t PlaybackStarted{};

const char* const ScreenTextTable[kScreenLineCount] = {
    "      NOCTURNE",    "AN OLD MACHINE",  "WAKES AND HUMS",     "ITS GLASS GLOWS",
    "FOUR SMALL VOICES", "SING FROM WIRES", "OF ROOMS LONG GONE", "IT REMEMBERS YOU",
    "AND SINGS AGAIN",   "  NOW IT SLEEPS",
};

const uint16_t ScreenLineYTable[kScreenLineCount] = {90, 10, 35, 60, 85, 110, 135, 160, 185, 90};

namespace {

constexpr uint16_t kLineXOrigin = 1;
constexpr uint16_t kTitleHold_ms = 2500;
constexpr uint16_t kPoemHold_ms = 12000;
constexpr uint16_t kClosingHold_ms = 4500;
constexpr uint16_t kBlackPause_ms = 500;
constexpr double kPlasmaDivisor = 40.74;
constexpr int32_t kPlasmaLineLimit = 50000;

constexpr uint16_t kStartVolume = 35;
constexpr uint16_t kVolumeStep_ms = 75;
constexpr uint16_t kOutputRate_hz = 16100;
constexpr const char* kModuleName = "poemtune.mod";

constexpr uint16_t kGusDeviceType = 2;
constexpr uint16_t kSbDeviceType = 1;

// One screen: clear the picture, draw its lines, show it, hold it, fade it.
void ShowScreen(int first_line, int line_count, uint16_t hold_ms) {
  ClearBuffer();
  for (int line = first_line; line < first_line + line_count; ++line) {
    WriteGlyphText(ScreenLineYTable[line], kLineXOrigin, ScreenTextTable[line]);
  }
  CopyBuffer(BufferSegment, kDisplaySegment);
  WaitMs(hold_ms);
  FadeToBlack();
}

// The plasma between two screens, and the two mode sets that put back the
// standard timing and the default palette after it.
void RunPlasma() {
  WaitMs(kBlackPause_ms);
  Plasma(kPlasmaDivisor, kPlasmaDivisor, kPlasmaLineLimit);
  SetTextMode();
  SetGraphicsMode();
}

}  // namespace

void ChooseSoundDevice() {
  ConsoleWriteLine("Choose sound device");
  ConsoleWriteLine("1: GUS");
  ConsoleWriteLine("2: SB");
  ConsoleWriteLine("3: No sound");
  ConsoleWrite("Choice: ");
  ConsoleFlush();
  DeviceChoice = static_cast<uint8_t>(ConsoleReadInteger());
  ConsoleSkipLine();
  if (DeviceChoice == 3) return;

  ConsoleWriteLine("");
  ConsoleWriteLine("Choose Base-port");
  ConsoleWriteLine("1: 210");
  ConsoleWriteLine("2: 220");
  ConsoleWriteLine("3: 230");
  ConsoleWriteLine("4: 240");
  ConsoleWriteLine("5: 250");
  ConsoleWriteLine("6: 260");
  ConsoleWrite("Choice: ");
  ConsoleFlush();
  PortChoice = static_cast<uint8_t>(ConsoleReadInteger());
  ConsoleSkipLine();

  // Answers outside the offered numbers select nothing: the player keeps
  // its start-up device, which drives no port it has not found.
  if ((DeviceChoice == 1 || DeviceChoice == 2) && PortChoice >= 1 && PortChoice <= 6) {
    const uint16_t device_type = DeviceChoice == 1 ? kGusDeviceType : kSbDeviceType;
    SelectDevice(device_type, static_cast<uint16_t>(0x200 + 0x10 * PortChoice));
  }
  PlayerState.MasterVolume = kStartVolume;
  LoadModule(kModuleName);
  StartPlayback(kOutputRate_hz);
  PlaybackStarted = 1;
}

void ShowPoem() {
  ShowScreen(kTitleLine, 1, kTitleHold_ms);
  RunPlasma();
  ShowScreen(kFirstPoemLine, kPoemLineCount, kPoemHold_ms);
  RunPlasma();
  ShowScreen(kClosingLine, 1, kClosingHold_ms);
}

void ShowProgram() {
  AllocateBuffer();
  ChooseSoundDevice();
  SetGraphicsMode();
  ShowPoem();

  // The music fades out over 36 steps of 75 ms, the last wait after the
  // value 0, with or without sound.
  FadeLevel = kStartVolume;
  for (;;) {
    PlayerState.MasterVolume = FadeLevel;
    WaitMs(kVolumeStep_ms);
    if (FadeLevel == 0) break;
    --FadeLevel;
  }

  SetTextMode();
  // Whatever was answered, playback that was started is stopped, so the
  // timer interrupt is never left hooked.
  if (PlaybackStarted != 0) StopPlayback();
  FreeBuffer();
  ExitProgram(0);
}
