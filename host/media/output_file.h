// An output file written under a temporary name in its own folder and renamed
// over the final name only when complete, so an interrupted run never leaves
// a truncated file that looks finished. Dropped unless committed.
#pragma once

#include <cstdio>
#include <string>

namespace host {

// Why an output could not be written, for callers whose exit codes tell the
// causes apart.
enum class OutputFault {
  kNone,
  kExists,       // the file exists and may not be replaced, or appeared during the run
  kNotAFile,     // a device, a pipe or a socket (or a link to one) is in its place
  kFolder,       // a folder is in its place
  kNoFolder,     // the folder it goes in does not exist
  kWriteFailed,  // it could not be created, written, completed or renamed
};

// Checks before a run that `path` may be written: its folder exists, and the
// file does not exist unless `force`. Sets `error` when not, and `fault` to
// the cause when given.
bool CheckOutputPath(const std::string& path, bool force, std::string& error);
bool CheckOutputPath(const std::string& path, bool force, std::string& error, OutputFault& fault);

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
  // The cause of the last failure of Open or Commit (kNone before any).
  OutputFault fault() const { return fault_; }

 private:
  std::string path_;
  std::string temp_path_;
  std::FILE* file_ = nullptr;
  OutputFault fault_ = OutputFault::kNone;
};

}  // namespace host
