// modrender's results as JSON: one object per module, on one line.
#pragma once

#include <string>
#include <string_view>

#include "apps/modrender/render.h"

namespace modrender {

// `text` as a JSON string, quotes included: control characters, quotes and
// backslashes escaped; bytes that are not UTF-8 (a file name may have any)
// shown as U+FFFD.
std::string JsonString(std::string_view text);

// The object of one module: file, output, result ("ok" or "failed"),
// exit_code, message, notes, pass_s (null when no pass was seen),
// length_s, passes, samples, rate_hz, effects, limits.
std::string ResultJson(const FileResult& result);

}  // namespace modrender
