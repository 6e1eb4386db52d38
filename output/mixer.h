// The software mixer with its DAC and Sound Blaster output handlers.
#pragma once

#include <cstdint>

void DacOutputInterrupt();
void SbOutputInterrupt();
void VoiceEnded(uint16_t channel);
uint16_t ResetSb(uint16_t base_port);

// Waits until the DSP at DspWritePort can take a byte: 1 when it can, 0 when
// it stayed busy for kDspPollLimit reads of its write status. A DSP takes a
// byte within a few microseconds; the limit (about 32 us of bus cycles) keeps
// a handler facing a DSP that never gets ready well inside one output period
// (62 us at 16100 Hz), so the interrupted program still runs.
uint16_t WaitSbReady();
inline constexpr uint16_t kDspPollLimit = 32;

// The part of an output interrupt common to both devices: the countdown (and
// the tick when it is due) and the mix of the four channels into one unsigned
// byte.
uint8_t MixOutputSample();
