// The show: start-up, the sound device menu, the fixed sequence of screens
// and effects, the fade of the music volume and the shut-down.
#pragma once

#include <cstdint>

// Answer to the first question (low 8 bits): 1 GUS, 2 Sound Blaster,
// 3 no sound.
extern constinit thread_local uint8_t DeviceChoice;
// Answer to the second question (low 8 bits): 1..6 pick base port
// 210h..260h.
extern constinit thread_local uint8_t PortChoice;
// The final volume fade, 35 down to 0.
extern constinit thread_local uint16_t FadeLevel;
// 1 once StartPlayback has been called, so that the end stops it.
extern constinit thread_local uint8_t PlaybackStarted;

// The words of the three screens: the title, the eight poem lines top to
// bottom, and the closing line.
inline constexpr int kTitleLine = 0;
inline constexpr int kFirstPoemLine = 1;
inline constexpr int kPoemLineCount = 8;
inline constexpr int kClosingLine = 9;
inline constexpr int kScreenLineCount = 10;
extern const char* const ScreenTextTable[kScreenLineCount];
// y origin of each of those lines.
extern const uint16_t ScreenLineYTable[kScreenLineCount];

// The console menu; for an answer that reaches the port question it then
// selects the device (answers 1 or 2 with ports 1..6), sets the master volume
// to 35, loads "poemtune.mod" and starts playback.
void ChooseSoundDevice();
// Title, plasma, poem, plasma, closing line, each screen faded to black.
// Expects mode 13h and the picture; leaves mode 13h with a black palette.
void ShowPoem();
// The whole program. It does not return: it ends through ExitProgram(0) or
// a run-time error.
void ShowProgram();
