#include "fuzz/harness/faults.h"

#include <cstdarg>
#include <cstdio>

namespace fuzz {

void Faults::Add(const char* format, ...) {
  if (!text_.empty()) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text_ = line;
}

}  // namespace fuzz
