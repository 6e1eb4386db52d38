// Output files that are complete or absent. A file is written under a
// temporary name in its own folder and put in place only when complete, so an
// interrupted or failed run never leaves a truncated file that looks
// finished, never replaces an existing file unasked (not even one that
// appeared during the run), and never leaves its temporary behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/common/status.h"

namespace host {

// Checks before a run that `path` may be written: its folder exists, and the
// file does not exist unless `force`.
Status CheckOutputPath(const std::string& path, bool force);

// Whether two paths name the same file: the same device and inode when both
// exist, else the same resolved path (links and ".." followed).
bool SameFile(const std::string& a, const std::string& b);

// A hidden temporary name beside `path` for `mkstemp`/`mkdtemp` (ending in
// XXXXXX), short enough for the folder's name limit whenever `path`'s own
// name fits it.
std::string TemporaryPattern(const std::string& path, const char* kind);

// Puts the finished file `temp_path` (in the same folder) in place at
// `path`: only over a plain file, and over an existing one only when `force`
// (a file that appeared meanwhile is not replaced unasked, also where the
// filesystem has no hard links). The temporary is gone afterwards either way.
Status PlaceFile(const std::string& temp_path, const std::string& path, bool force);

// A folder of numbered frame pictures that appear only when the run is
// done: written meanwhile into a hidden folder (beside a folder that does
// not exist yet, which then takes its name; inside one that does, whose own
// earlier frame pictures --force replaces and nothing else). A folder that
// appears during the run is, with --force, one that existed.
class FramesFolder {
 public:
  FramesFolder() = default;
  ~FramesFolder();
  FramesFolder(const FramesFolder&) = delete;
  FramesFolder& operator=(const FramesFolder&) = delete;

  // Checks `dir` (a folder or absent; one that holds frame pictures only
  // with `force`) and makes the hidden folder.
  Status Open(const std::string& dir, bool force);
  // Where frame `number` is written until Commit.
  std::string PathFor(uint64_t number) const;
  // "frame_NNNNNN.png".
  static std::string Name(uint64_t number);
  Status Commit();
  void Abort();

 private:
  Status PlaceFrames();

  std::string dir_;
  std::string temp_dir_;
  bool existed_ = false;
  bool force_ = false;
  int leftover_ = -1;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `path`, or in `temp_folder` (on the
  // same filesystem) when one is given.
  Status Open(const std::string& path, const std::string& temp_folder = "");
  std::FILE* file() { return file_; }
  // Ends the writing (the file stays under its temporary name).
  Status Close();
  // Closes (if open) and puts the file in place; refuses to replace an
  // existing file unless `force`.
  Status Commit(bool force);
  // Closes and removes the temporary file.
  void Abort();
  const std::string& path() const { return path_; }
  bool is_open() const { return file_ != nullptr; }

 private:
  void DropTemporary();

  std::string path_;
  std::string temp_path_;
  int leftover_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace host
