// fontgen: the text mode's character set, made at build time from a console
// font in PC Screen Font format (PSF 1 or 2, gzip-compressed as Debian ships
// them) into a C++ table of 256 glyphs of 8 x 16 dots in code page 437's
// order. Each character is looked up by its Unicode code point in the font's
// own Unicode table; a character the font lacks is drawn here when it is a
// block element, else takes a look-alike that the font has, and failing that
// the font's replacement glyph.
//
//   fontgen FONT.psf.gz OUTPUT.cpp
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Code page 437: the Unicode code point that each of the 256 characters
// shows. 00h and FFh are blank (a space and a no-break space).
constexpr std::array<char32_t, 256> kCodePage437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Look-alikes for characters a font may lack, tried in order.
const std::map<char32_t, std::vector<char32_t>> kLookAlikes = {
    {0x00A0, {0x0020}},         {0x2219, {0x00B7, 0x2022}}, {0x00B5, {0x03BC}},
    {0x00DF, {0x03B2}},         {0x03B5, {0x2208}},         {0x03C6, {0x0278, 0x00F8}},
    {0x03A9, {0x2126}},         {0x20A7, {0x0050}},         {0x2310, {0x00AC}},
    {0x207F, {0x006E}},         {0x263A, {0x263B, 0x25CB}}, {0x263B, {0x263A, 0x25CF}},
    {0x25D8, {0x25D9, 0x2588}}, {0x25D9, {0x25D8, 0x25CB}}, {0x2302, {0x25B3, 0x005E}},
    {0x25BA, {0x25B6, 0x25B8}}, {0x25C4, {0x25C0, 0x25C2}}, {0x263C, {0x2600, 0x002A}},
    {0x21A8, {0x2195}},         {0x221F, {0x2514}},         {0x25AC, {0x2584, 0x005F}},
    {0x2320, {0x222B}},         {0x2321, {0x222B}},         {0x266B, {0x266A}},
    {0x2642, {0x006F}},         {0x2640, {0x006F}},
};

// The block elements of code page 437, which are plain shapes: drawn here
// when the font lacks them. False for any other character.
bool DrawBlock(char32_t c, uint8_t (&rows)[16]) {
  for (int row = 0; row < 16; ++row) {
    uint8_t bits;
    switch (c) {
      case 0x2580:
        bits = row < 8 ? 0xFF : 0x00;
        break;  // upper half
      case 0x2584:
        bits = row >= 8 ? 0xFF : 0x00;
        break;  // lower half
      case 0x2588:
        bits = 0xFF;
        break;  // full block
      case 0x258C:
        bits = 0xF0;
        break;  // left half
      case 0x2590:
        bits = 0x0F;
        break;  // right half
      case 0x2591:
        bits = row % 2 ? 0x22 : 0x88;
        break;  // light shade
      case 0x2592:
        bits = row % 2 ? 0x55 : 0xAA;
        break;  // medium shade
      case 0x2593:
        bits = row % 2 ? 0xDD : 0x77;
        break;  // dark shade
      default:
        return false;
    }
    rows[row] = bits;
  }
  return true;
}

std::vector<uint8_t> ReadGzip(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) {
    error = "cannot open " + path;
    return bytes;
  }
  uint8_t chunk[65536];
  int got;
  while ((got = gzread(file, chunk, sizeof chunk)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  if (got < 0) error = "cannot read " + path;
  gzclose(file);
  return bytes;
}

struct Font {
  uint32_t glyph_count = 0;
  uint32_t height = 0;
  uint32_t bytes_per_glyph = 0;
  const uint8_t* glyphs = nullptr;
  std::map<char32_t, uint32_t> by_code_point;
};

uint32_t Word32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Decodes one UTF-8 sequence at p (below end); returns the code point, or 0
// at a fault, and moves p on.
char32_t NextUtf8(const uint8_t*& p, const uint8_t* end) {
  const uint8_t lead = *p++;
  int more = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (more < 0) return 0;
  char32_t c = more == 0 ? lead : lead & (0x3F >> more);
  for (; more > 0; --more) {
    if (p == end || (*p & 0xC0) != 0x80) return 0;
    c = c << 6 | (*p++ & 0x3F);
  }
  return c;
}

bool Parse(const std::vector<uint8_t>& data, Font& font, std::string& error) {
  const uint8_t* end = data.data() + data.size();
  if (data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04) {
    // PSF 1: mode, bytes per glyph (the height: 8 dots wide).
    const uint8_t mode = data[2];
    font.height = data[3];
    font.bytes_per_glyph = font.height;
    font.glyph_count = (mode & 0x01) ? 512 : 256;
    font.glyphs = data.data() + 4;
    const uint8_t* table = font.glyphs + size_t{font.glyph_count} * font.bytes_per_glyph;
    if (table > end) return error = "the font is cut short", false;
    if ((mode & 0x02) == 0) return error = "the font has no Unicode table", false;
    // For each glyph, 16-bit code points up to FFFFh; FFFEh starts sequences.
    uint32_t glyph = 0;
    bool in_sequence = false;
    for (const uint8_t* p = table; p + 1 < end && glyph < font.glyph_count; p += 2) {
      const char32_t c = char32_t(p[0] | p[1] << 8);
      if (c == 0xFFFF) {
        ++glyph;
        in_sequence = false;
      } else if (c == 0xFFFE) {
        in_sequence = true;
      } else if (!in_sequence) {
        font.by_code_point.emplace(c, glyph);
      }
    }
    return true;
  }
  if (data.size() >= 32 && Word32(data.data()) == 0x864AB572) {
    // PSF 2: header size, flags, count, bytes per glyph, height, width.
    const uint32_t header = Word32(&data[8]);
    const uint32_t flags = Word32(&data[12]);
    font.glyph_count = Word32(&data[16]);
    font.bytes_per_glyph = Word32(&data[20]);
    font.height = Word32(&data[24]);
    if (Word32(&data[28]) != 8) return error = "the font is not 8 dots wide", false;
    font.glyphs = data.data() + header;
    const uint8_t* p = font.glyphs + size_t{font.glyph_count} * font.bytes_per_glyph;
    if (p > end) return error = "the font is cut short", false;
    if ((flags & 1) == 0) return error = "the font has no Unicode table", false;
    // For each glyph, UTF-8 code points up to FFh; FEh starts sequences.
    uint32_t glyph = 0;
    bool in_sequence = false;
    while (p < end && glyph < font.glyph_count) {
      if (*p == 0xFF) {
        ++p;
        ++glyph;
        in_sequence = false;
      } else if (*p == 0xFE) {
        ++p;
        in_sequence = true;
      } else {
        const char32_t c = NextUtf8(p, end);
        if (c != 0 && !in_sequence) font.by_code_point.emplace(c, glyph);
      }
    }
    return true;
  }
  error = "not a PC Screen Font";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fontgen FONT.psf.gz OUTPUT.cpp\n");
    return 64;
  }
  std::string error;
  const std::vector<uint8_t> data = ReadGzip(argv[1], error);
  Font font;
  if (error.empty()) Parse(data, font, error);
  if (error.empty() && font.height != 16) error = "the font is not 16 dots tall";
  if (!error.empty()) {
    std::fprintf(stderr, "fontgen: %s: %s\n", argv[1], error.c_str());
    return 65;
  }
  auto find = [&font](char32_t c, uint32_t& glyph) {
    auto it = font.by_code_point.find(c);
    if (it == font.by_code_point.end()) return false;
    glyph = it->second;
    return true;
  };
  std::string text = "// Made by fontgen from " + std::string(argv[1]) +
                     "; do not edit.\n#include \"pc/text_font.h\"\n\nnamespace pc {\n\n"
                     "const uint8_t kTextFont[256][kGlyphLines] = {\n";
  for (int code = 0; code < 256; ++code) {
    const char32_t wanted = kCodePage437[size_t(code)];
    uint8_t rows[16] = {};
    uint32_t glyph = 0;
    bool found = find(wanted, glyph);
    bool drawn = !found && DrawBlock(wanted, rows);
    if (!found && !drawn) {
      if (auto it = kLookAlikes.find(wanted); it != kLookAlikes.end()) {
        for (char32_t alike : it->second) {
          if ((found = find(alike, glyph))) break;
        }
      }
      if (!found) found = find(0xFFFD, glyph) || find(0x003F, glyph);
      if (!found) {
        std::fprintf(stderr, "fontgen: note: character %02Xh (U+%04X) is left blank\n", code,
                     unsigned(wanted));
      }
    }
    if (found) {
      for (int row = 0; row < 16; ++row)
        rows[row] = font.glyphs[size_t{glyph} * font.bytes_per_glyph + size_t(row)];
    }
    char line[160];
    int at = std::snprintf(line, sizeof line, "    {");
    for (int row = 0; row < 16; ++row) {
      at += std::snprintf(line + at, sizeof line - size_t(at), "0x%02X%s", rows[row],
                          row < 15 ? ", " : "");
    }
    std::snprintf(line + at, sizeof line - size_t(at), "},  // %02Xh\n", code);
    text += line;
  }
  text += "};\n\n}  // namespace pc\n";
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "fontgen: cannot write %s\n", argv[2]);
    return 73;
  }
  return 0;
}
