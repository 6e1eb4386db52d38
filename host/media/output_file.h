// An output file written under a temporary name in its own folder and renamed
// over the final name only when complete, so an interrupted run never leaves
// a truncated file that looks finished. Dropped unless committed.
#pragma once

#include <cstdio>
#include <string>

namespace host {

// Checks before a run that `path` may be written: its folder exists, and the
// file does not exist unless `force`. Sets `error` when not.
bool CheckOutputPath(const std::string& path, bool force, std::string& error);

// The folder for numbered frame pictures: created when missing; one that
// already holds frame pictures is used only with --force.
bool PrepareFramesFolder(const std::string& dir, bool force, std::string& error);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `path`.
  bool Open(const std::string& path, std::string& error);
  std::FILE* file() { return file_; }
  // Closes and renames onto the final name; refuses to replace an existing
  // file unless `force`.
  bool Commit(bool force, std::string& error);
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
