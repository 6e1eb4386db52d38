// The plasma: every pixel row shown seven scan lines tall, a palette ramp of
// its own, and interlaced frames drawn straight into display memory from two
// wave tables until more lines than the limit have been drawn.
#pragma once

#include <cstdint>

inline constexpr int kPlasmaCosEntries = 512;
inline constexpr int kPlasmaSinEntries = 256;

// PlasmaCosTable[j] = round(cos(j / first_divisor) * 63 + 64) and
// PlasmaSinTable[j] = round(sin(j / second_divisor) * 100 + 128), halfway
// values rounded away from zero, each stored as a byte.
void BuildPlasmaTables(double first_divisor, double second_divisor,
                       uint8_t (&PlasmaCosTable)[kPlasmaCosEntries],
                       uint8_t (&PlasmaSinTable)[kPlasmaSinEntries]);

// Returns after the first frame at whose end the count of drawn lines is
// above line_limit (signed). Restores neither the CRT timing nor the palette.
void Plasma(double first_divisor, double second_divisor, int32_t line_limit);
