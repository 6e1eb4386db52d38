// An output file written under a temporary name in its own folder and renamed
// over the final name only when complete, so an interrupted run never leaves
// a truncated file that looks finished. Dropped unless committed.
#pragma once

#include <cstdio>
#include <string>

#include "host/common/status.h"

namespace host {

// Checks before a run that `path` may be written: its folder exists, and the
// file does not exist unless `force`.
Status CheckOutputPath(const std::string& path, bool force);

// The folder for numbered frame pictures: created when missing; one that
// already holds frame pictures is used only with --force.
Status PrepareFramesFolder(const std::string& dir, bool force);

// Puts the finished file `temp_path` (in the same folder) in place at
// `path`: only over a plain file, and over an existing one only when `force`
// (a file that appeared meanwhile is not replaced unasked). The temporary is
// gone afterwards either way.
Status PlaceFile(const std::string& temp_path, const std::string& path, bool force);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `path`.
  Status Open(const std::string& path);
  std::FILE* file() { return file_; }
  // Closes and renames onto the final name; refuses to replace an existing
  // file unless `force`.
  Status Commit(bool force);
  // Closes and removes the temporary file.
  void Abort();
  const std::string& path() const { return path_; }
  bool is_open() const { return file_ != nullptr; }

 private:
  std::string path_;
  std::string temp_path_;
  std::FILE* file_ = nullptr;
};

}  // namespace host
