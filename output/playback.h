// Choosing, starting and stopping the sound device.
#pragma once

#include <cstdint>

uint16_t SelectDevice(uint16_t device_type, uint16_t base_port);
uint16_t StartPlayback(uint16_t rate_hz);
void StopPlayback();
