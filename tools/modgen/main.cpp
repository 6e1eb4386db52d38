// modgen: writes the show's module, poemtune.mod.
//
//   modgen [--force] PATH
//
// The output is the same on every run. An existing file is left alone unless
// --force is given. Exit codes: 0 written, 1 not written (file exists or
// cannot be written), 2 bad command line.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/modgen/pass.h"
#include "tools/modgen/song.h"

namespace {

void PrintUsage() {
  std::fprintf(stderr, "usage: modgen [--force] PATH\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool force = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--force") {
      force = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "modgen: unknown option %s\n", arg.c_str());
      PrintUsage();
      return 2;
    } else if (path.empty()) {
      path = arg;
    } else {
      std::fprintf(stderr, "modgen: more than one output path given\n");
      PrintUsage();
      return 2;
    }
  }
  if (path.empty()) {
    PrintUsage();
    return 2;
  }

  const std::vector<uint8_t> module = modgen::BuildPoemTune();
  const std::string error = modgen::WriteModuleFile(path, module, force);
  if (!error.empty()) {
    std::fprintf(stderr, "modgen: %s\n", error.c_str());
    return 1;
  }
  const modgen::PassTiming pass = modgen::MeasurePass(module);
  std::printf("modgen: wrote %s, %zu bytes; one pass %.2f s (Sound Blaster), %.2f s (GUS)\n",
              path.c_str(), module.size(), pass.soft_seconds, pass.gus_seconds);
  return 0;
}
