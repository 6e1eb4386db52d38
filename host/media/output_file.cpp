#include "host/media/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

namespace {

// Only plain files are written or replaced: the rename that completes a file
// would put it in place of a device, a pipe or a socket (or of a link to one).
bool IsFileOrAbsent(const fs::path& p) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(p, ec);
  if (!fs::exists(own) || fs::is_regular_file(own)) return true;
  if (!fs::is_symlink(own)) return false;
  const fs::file_status target = fs::status(p, ec);
  return !fs::exists(target) || fs::is_regular_file(target);
}

std::string NotAFileError(const std::string& path) {
  return "\"" + path + "\" is not a file (a device, a pipe or a socket); only files are written";
}

}  // namespace

bool CheckOutputPath(const std::string& path, bool force, std::string& error) {
  OutputFault ignored;
  return CheckOutputPath(path, force, error, ignored);
}

bool CheckOutputPath(const std::string& path, bool force, std::string& error, OutputFault& fault) {
  fs::path p(path);
  fs::path folder = p.parent_path();
  std::error_code ec;
  fault = OutputFault::kNone;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    error = "the folder of \"" + path + "\" does not exist";
    fault = OutputFault::kNoFolder;
    return false;
  }
  if (fs::is_directory(p, ec)) {
    error = "\"" + path + "\" is a folder";
    fault = OutputFault::kFolder;
    return false;
  }
  if (!IsFileOrAbsent(p)) {
    error = NotAFileError(path);
    fault = OutputFault::kNotAFile;
    return false;
  }
  if (!force && fs::exists(fs::symlink_status(p, ec))) {
    error = "\"" + path + "\" exists (use --force to replace it)";
    fault = OutputFault::kExists;
    return false;
  }
  return true;
}

OutputFile::~OutputFile() {
  Abort();
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  Abort();
  path_ = path;
  fault_ = OutputFault::kWriteFailed;  // until it is open
  fs::path p(path);
  std::string base = p.filename().string();
  fs::path folder = p.parent_path();
  std::string pattern = (folder / ("." + base + ".partial-XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = "cannot create a file beside \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; give it the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    unlink(pattern.c_str());
    error = "cannot write \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  temp_path_ = pattern;
  fault_ = OutputFault::kNone;
  return true;
}

bool OutputFile::Commit(bool force, std::string& error) {
  fault_ = OutputFault::kWriteFailed;  // unless it is put in place, or refused below
  if (!file_) {
    error = "\"" + path_ + "\" was not opened";
    return false;
  }
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) {
    error = "writing \"" + path_ + "\" failed: " + std::strerror(errno);
    unlink(temp_path_.c_str());
    temp_path_.clear();
    return false;
  }
  if (!IsFileOrAbsent(path_)) {
    error = NotAFileError(path_);
    fault_ = OutputFault::kNotAFile;
    unlink(temp_path_.c_str());
    temp_path_.clear();
    return false;
  }
  if (force) {
    ok = std::rename(temp_path_.c_str(), path_.c_str()) == 0;
  } else {
    // link() fails when the name exists, so nothing is replaced unasked even
    // if the file appeared during the run.
    ok = link(temp_path_.c_str(), path_.c_str()) == 0;
    if (!ok && errno == EEXIST) {
      error = "\"" + path_ + "\" appeared during the run (use --force to replace it)";
      fault_ = OutputFault::kExists;
      unlink(temp_path_.c_str());
      temp_path_.clear();
      return false;
    }
    if (!ok)
      ok = std::rename(temp_path_.c_str(), path_.c_str()) == 0;  // no hard links here
    else
      unlink(temp_path_.c_str());
  }
  if (!ok) {
    error = "cannot rename onto \"" + path_ + "\": " + std::strerror(errno);
    unlink(temp_path_.c_str());
  } else {
    fault_ = OutputFault::kNone;
  }
  temp_path_.clear();
  return ok;
}

void OutputFile::Abort() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

bool PrepareFramesFolder(const std::string& dir, bool force, std::string& error) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (!fs::create_directory(dir, ec)) {
      error = "cannot create the frames folder \"" + dir + "\": " + ec.message();
      return false;
    }
    return true;
  }
  if (!fs::is_directory(dir, ec)) {
    error = "\"" + dir + "\" is not a folder";
    return false;
  }
  if (force) return true;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.compare(0, 6, "frame_") == 0 && it->path().extension() == ".png") {
      error = "the frames folder \"" + dir + "\" already holds frame pictures (use --force)";
      return false;
    }
  }
  return true;
}

}  // namespace host
