// The numbers of a command line, each a whole argument: counts, real
// numbers, hexadecimal ports and sizes in pixels. Each returns nothing for
// text that is not entirely such a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

// Decimal digits only (no sign, no blanks), at most nine of them.
std::optional<uint32_t> ParseUnsigned(std::string_view text);

// A finite real number in any form strtod reads ("2", "0.5", "1e3"; white
// space before it is skipped, as strtod does).
std::optional<double> ParseReal(std::string_view text);

// A port in hexadecimal, at most four digits: "220", "0x220" or "220h".
std::optional<uint16_t> ParseHexPort(std::string_view text);

// "WIDTHxHEIGHT": two numbers as ParseUnsigned reads them, a small x between.
struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<PixelSize> ParseSize(std::string_view text);

}  // namespace host
