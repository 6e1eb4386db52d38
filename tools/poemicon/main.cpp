// poemicon: writes the program's icons, made from the show's own pictures.
//
//   poemicon DIR       DIR/poemshow-N.png for N = 16, 32, 48, 64, 128, 256
//   poemicon --source FILE   FILE: the 64 x 64 icon as C++ for the window
//
// Used by the build; the output is the same on every run.
#include <cstdio>
#include <string>
#include <vector>

#include "host/media/png_writer.h"
#include "tools/poemicon/icon.h"

namespace {

int WriteSource(const std::string& path) {
  constexpr int kSize = 64;
  const std::vector<uint8_t> icon = poemicon::RenderIcon(kSize);
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::perror(path.c_str());
    return 1;
  }
  std::fprintf(f,
               "// Made by poemicon from the show's pictures; do not edit.\n"
               "#include \"host/live/window_icon.h\"\n\n"
               "namespace host {\n\n"
               "const uint8_t kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4] = {\n");
  for (size_t i = 0; i < icon.size(); ++i) {
    std::fprintf(f, "%u,%s", icon[i], (i + 1) % 16 == 0 ? "\n" : "");
  }
  std::fprintf(f, "};\n\n}  // namespace host\n");
  return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--source") return WriteSource(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: poemicon DIR | poemicon --source FILE\n");
    return 2;
  }
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const std::vector<uint8_t> rgba = poemicon::RenderIcon(size);
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(size) * size_t(size) * 3);
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
    const std::string path = std::string(argv[1]) + "/poemshow-" + std::to_string(size) + ".png";
    if (host::Status written = host::WritePng(path, size, size, rgb, true, false); !written) {
      std::fprintf(stderr, "poemicon: %s\n", written.message().c_str());
      return 1;
    }
  }
  return 0;
}
