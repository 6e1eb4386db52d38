#include "apps/modrender/json.h"

#include <cstdint>
#include <cstdio>

namespace modrender {

namespace {

// The length of the UTF-8 sequence at `p` (at most `left` bytes), or 0 when
// it is not one.
size_t Utf8Length(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n = 0;
  uint32_t code = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3F);
  }
  // Not too long a form, no surrogates, nothing past U+10FFFF.
  if ((n == 3 && code < 0x800) || (n == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return n;
}

std::string Number(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c >= 0x80) {
      const size_t n = Utf8Length(p, left);
      if (n == 0) {
        out += "\\ufffd";
      } else {
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        continue;
      }
    } else {
      out += static_cast<char>(c);
    }
    ++p;
    --left;
  }
  return out + "\"";
}

std::string ResultJson(const FileResult& r) {
  std::string out = "{\"file\":" + JsonString(r.input);
  out += ",\"output\":" + (r.output.empty() ? std::string("null") : JsonString(r.output));
  out += std::string(",\"result\":\"") + (r.code == 0 ? "ok" : "failed") + "\"";
  out += ",\"exit_code\":" + std::to_string(r.code);
  out += ",\"message\":" + JsonString(r.message);
  out += ",\"notes\":[";
  for (size_t i = 0; i < r.notes.size(); ++i) out += (i ? "," : "") + JsonString(r.notes[i]);
  out += "],\"pass_s\":" + (r.pass_s < 0 ? std::string("null") : Number(r.pass_s, "%.3f"));
  out += ",\"length_s\":" + Number(r.length_s, "%.3f");
  out += ",\"passes\":" + std::to_string(r.passes);
  out += ",\"samples\":" + std::to_string(r.samples);
  out += ",\"rate_hz\":" + std::to_string(r.rate_hz);
  out += ",\"effects\":[";
  for (size_t i = 0; i < r.effects.size(); ++i) out += (i ? "," : "") + JsonString(r.effects[i]);
  out += "],\"limits\":{";
  for (size_t i = 0; i < r.limits.size(); ++i) {
    out +=
        (i ? "," : "") + JsonString(r.limits[i].first) + ":" + std::to_string(r.limits[i].second);
  }
  return out + "}}";
}

}  // namespace modrender
