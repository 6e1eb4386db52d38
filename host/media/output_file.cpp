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

Status CheckOutputPath(const std::string& path, bool force) {
  fs::path p(path);
  fs::path folder = p.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    return Status::Fail(exit_code::kCannotCreate, "the folder of \"" + path + "\" does not exist");
  }
  if (fs::is_directory(p, ec)) {
    return Status::Fail(exit_code::kCannotCreate, "\"" + path + "\" is a folder");
  }
  if (!IsFileOrAbsent(p)) return Status::Fail(exit_code::kCannotCreate, NotAFileError(path));
  if (!force && fs::exists(fs::symlink_status(p, ec))) {
    return Status::Fail(exit_code::kCannotCreate,
                        "\"" + path + "\" exists (use --force to replace it)");
  }
  return {};
}

OutputFile::~OutputFile() {
  Abort();
}

Status OutputFile::Open(const std::string& path) {
  Abort();
  path_ = path;
  fs::path p(path);
  std::string base = p.filename().string();
  fs::path folder = p.parent_path();
  std::string pattern = (folder / ("." + base + ".partial-XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    return Status::Fail(exit_code::kCannotCreate,
                        "cannot create a file beside \"" + path + "\": " + std::strerror(errno));
  }
  // mkstemp makes the file private; give it the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    const int error_number = errno;
    close(fd);
    unlink(pattern.c_str());
    return Status::Fail(exit_code::kWriteFailed,
                        "cannot write \"" + path + "\": " + std::strerror(error_number));
  }
  temp_path_ = pattern;
  return {};
}

Status OutputFile::Commit(bool force) {
  if (!file_) return Status::Fail(exit_code::kWriteFailed, "\"" + path_ + "\" was not opened");
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) {
    const int error_number = errno;
    unlink(temp_path_.c_str());
    temp_path_.clear();
    return Status::Fail(exit_code::kWriteFailed,
                        "writing \"" + path_ + "\" failed: " + std::strerror(error_number));
  }
  const std::string temp = std::move(temp_path_);
  temp_path_.clear();
  return PlaceFile(temp, path_, force);
}

Status PlaceFile(const std::string& temp_path, const std::string& path, bool force) {
  struct Remove {
    const std::string& path;
    ~Remove() { unlink(path.c_str()); }
  } remove_temp{temp_path};
  if (!IsFileOrAbsent(path)) return Status::Fail(exit_code::kCannotCreate, NotAFileError(path));
  bool ok;
  if (force) {
    ok = std::rename(temp_path.c_str(), path.c_str()) == 0;
  } else {
    // link() fails when the name exists, so nothing is replaced unasked even
    // if the file appeared during the run.
    ok = link(temp_path.c_str(), path.c_str()) == 0;
    if (!ok && errno == EEXIST) {
      return Status::Fail(exit_code::kCannotCreate,
                          "\"" + path + "\" appeared during the run (use --force to replace it)");
    }
    if (!ok) ok = std::rename(temp_path.c_str(), path.c_str()) == 0;  // no hard links here
  }
  if (!ok) {
    return Status::Fail(exit_code::kWriteFailed,
                        "cannot rename onto \"" + path + "\": " + std::strerror(errno));
  }
  return {};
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

Status PrepareFramesFolder(const std::string& dir, bool force) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (!fs::create_directory(dir, ec)) {
      return Status::Fail(exit_code::kCannotCreate,
                          "cannot create the frames folder \"" + dir + "\": " + ec.message());
    }
    return {};
  }
  if (!fs::is_directory(dir, ec)) {
    return Status::Fail(exit_code::kCannotCreate, "\"" + dir + "\" is not a folder");
  }
  if (force) return {};
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.compare(0, 6, "frame_") == 0 && it->path().extension() == ".png") {
      return Status::Fail(
          exit_code::kCannotCreate,
          "the frames folder \"" + dir + "\" already holds frame pictures (use --force)");
    }
  }
  return {};
}

}  // namespace host
