// VGA mode 13h services: the two mode sets, the 64000-byte off-screen
// picture, pixel store, zero fill and copy to the screen, the wait for
// vertical retrace, palette entry access, a BIOS wait in milliseconds and
// the palette fade to black.
#pragma once

#include <cstdint>

#include "driver/platform.h"

// Display memory of mode 13h: pixel (x, y) at offset 320 * y + x.
inline constexpr uint16_t kDisplaySegment = 0xA000;
inline constexpr uint16_t kScreenWidth = 320;
inline constexpr uint16_t kPictureBytes = 64000;

// The off-screen picture: the block as taken from the heap (kept to release
// it) and its segment, from whose offset 0 the picture is addressed.
extern constinit thread_local FarPtr ScreenBuffer;
extern constinit thread_local uint16_t BufferSegment;

void SetGraphicsMode();  // mode 13h
void SetTextMode();      // mode 03h, 80 x 25 colour text

// Takes the 64000-byte picture from the heap (run-time error 203 when the
// heap cannot supply it) and releases it again.
void AllocateBuffer();
void FreeBuffer();

// Stores one byte at target:(320 * y + x), the offset wrapping at 64 KiB.
// Nothing is clipped.
void PutPixel(uint16_t x, uint16_t y, uint8_t colour, uint16_t target);
// Fills the 64000 bytes of the picture with 0.
void ClearBuffer();
// Copies 32000 words from source:0 to target:0.
void CopyBuffer(uint16_t source, uint16_t target);

// Returns at the start of a vertical retrace (the next one when called
// during a retrace).
void WaitRetrace();
void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void GetPaletteEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue);

// BIOS wait of ms milliseconds, interrupts running.
void WaitMs(uint16_t ms);

// 64 steps, one per retrace: every component of every palette entry that is
// above 0 goes down by 1.
void FadeToBlack();
