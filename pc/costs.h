// What things cost on the simulated AT, in subticks (1/256 of a PIT tick,
// 1 PIT tick = 1/1193182 s = 0.838 us). All timing of the machine comes from
// this one table; the virtual clock moves only when the CPU does one of these.
#pragma once

#include "pc/device.h"

namespace pc::cost {

// One I/O port access: an ISA bus cycle of about 1 us.
inline constexpr Subticks kPortAccess = 256;
// One store to or load from display memory (A0000h..BFFFFh) at CPU speed 1.0,
// a period 486 with an ISA VGA card: about 0.64 us. The show's plasma (496
// frames of 16160 stores) then takes about 5 s of stores, 6 s with the timer
// interrupt's share.
inline constexpr Subticks kDisplayAccess = 192;
// Conventional memory is free: the show's own computing is not timed.
inline constexpr Subticks kMemoryAccess = 0;
// Entering an interrupt handler and returning from it (INT, IRET).
inline constexpr Subticks kInterruptEntry = 128;
// The BIOS timer handler's own work besides its end of interrupt.
inline constexpr Subticks kBiosTimerWork = 4 * 256;
// A BIOS video mode set: the clearing of display memory (32768 word stores)
// plus about a millisecond of register loading.
inline constexpr Subticks kModeSetOverhead = 1193 * 256;
inline constexpr uint32_t kModeSetClearStores = 32768;

// 1 ms of virtual time, rounded to whole subticks.
inline constexpr Subticks kMillisecond = (kSubticksPerSecond + 500) / 1000;

}  // namespace pc::cost
