// The numbers of a command line: what each reader takes, and the text it
// refuses whole.
#include "host/common/parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace {

TEST(ParseUnsigned, DecimalDigitsOnlyUpToNine) {
  const struct {
    std::string_view text;
    std::optional<uint32_t> value;
  } cases[] = {
      {"0", 0u},
      {"640", 640u},
      {"007", 7u},
      {"999999999", 999999999u},
      {"", std::nullopt},
      {"1000000000", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(host::ParseUnsigned(c.text), c.value);
  }
}

TEST(ParseReal, AFiniteNumberAndNothingAfterIt) {
  const struct {
    std::string_view text;
    std::optional<double> value;
  } cases[] = {
      {"2", 2.0},
      {"0.5", 0.5},
      {"-3.25", -3.25},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"", std::nullopt},
      {"1.5s", std::nullopt},
      {"1 ", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(host::ParseReal(c.text), c.value);
  }
  // Only the characters of the view count, not what follows it in memory.
  EXPECT_EQ(host::ParseReal(std::string_view("2.5x").substr(0, 3)), 2.5);
}

TEST(ParseHexPort, FourHexDigitsWithOrWithoutAMark) {
  const struct {
    std::string_view text;
    std::optional<uint16_t> value;
  } cases[] = {
      {"220", uint16_t{0x220}},  {"0x240", uint16_t{0x240}}, {"0X3f8", uint16_t{0x3F8}},
      {"378h", uint16_t{0x378}}, {"aBcH", uint16_t{0xABC}},  {"FFFF", uint16_t{0xFFFF}},
      {"0", uint16_t{0}},        {"", std::nullopt},         {"0x", std::nullopt},
      {"h", std::nullopt},       {"10000", std::nullopt},    {"22g", std::nullopt},
      {"0x220h", std::nullopt},  {"-220", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(host::ParseHexPort(c.text), c.value);
  }
}

TEST(ParseSize, TwoWholeNumbersAroundASmallX) {
  const struct {
    std::string_view text;
    std::optional<std::pair<uint32_t, uint32_t>> size;
  } cases[] = {
      {"640x480", std::pair(640u, 480u)},
      {"0x0", std::pair(0u, 0u)},
      {"1x999999999", std::pair(1u, 999999999u)},
      {"640X480", std::nullopt},
      {"640x", std::nullopt},
      {"x480", std::nullopt},
      {"640x480x2", std::nullopt},
      {"640 x 480", std::nullopt},
      {"-640x480", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<host::PixelSize> size = host::ParseSize(c.text);
    EXPECT_EQ(size ? std::optional(std::pair(size->width, size->height)) : std::nullopt, c.size);
  }
}

}  // namespace
