// Timer rate and clock resync.
#pragma once

#include <cstdint>

void SetTimerRate(uint16_t rate_hz);
void ResetTimerRate();
void ResyncClock();
uint16_t BcdToBin(uint16_t bcd);
