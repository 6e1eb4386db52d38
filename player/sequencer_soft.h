// The sequencer of the software-mixed path.
#pragma once

#include <cstdint>

void SoftwareTick();
void TriggerNote(uint16_t channel);
