// The software mixer with its DAC and Sound Blaster output handlers.
#pragma once

#include <cstdint>

void DacOutputInterrupt();
void SbOutputInterrupt();
void VoiceEnded(uint16_t channel);
uint16_t ResetSb(uint16_t base_port);
