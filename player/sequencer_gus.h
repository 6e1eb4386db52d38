// The sequencer of the GUS path, itself the timer interrupt handler.
#pragma once

#include <cstdint>

void GusTimerInterrupt();
void GusTriggerNote(uint16_t channel);
