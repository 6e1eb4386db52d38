#include "host/common/module_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/modfile/module_file.h"

namespace host {

Status ReadModuleInput(const std::string& path, std::vector<uint8_t>& bytes, struct stat* file) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return Status::Fail(exit_code::kNoInput,
                        std::string("cannot open it: ") + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return Status::Fail(exit_code::kNoInput, "it is a folder, not a file");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    return Status::Fail(exit_code::kNoInput,
                        std::string("cannot open it: ") + std::strerror(errno));
  }
  if (file != nullptr && fstat(fileno(f), file) != 0) *file = st;
  bytes.clear();
  std::vector<uint8_t> chunk(1 << 16);
  while (bytes.size() <= modfile::kLargestModuleBytes) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
    if (got < chunk.size()) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int error_number = errno;
  std::fclose(f);
  if (failed) {
    return Status::Fail(exit_code::kNoInput,
                        std::string("cannot read it: ") + std::strerror(error_number));
  }
  return {};
}

Status JudgeModule(const std::vector<uint8_t>& bytes) {
  const modfile::Verdict verdict = modfile::Inspect(modfile::Read(bytes));
  switch (verdict.playability) {
    case modfile::Playability::kPlayable:
      return {};
    case modfile::Playability::kRefused:
      return Status::Fail(exit_code::kRefused, verdict.reason);
    case modfile::Playability::kNotAModule:
      break;
  }
  return Status::Fail(exit_code::kNotAModule, verdict.reason);
}

}  // namespace host
