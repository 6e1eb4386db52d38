#include "host/common/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "host/common/leftovers.h"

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

// Makes a new file or folder (by `make`, which gives 0 or an error number)
// under `pattern` with its trailing XXXXXX replaced by random characters,
// trying other names while one is taken; `pattern` becomes the name. The
// caller's mode reaches the kernel as it is, so the new entry follows the
// umask (and a default ACL) like any other, and the process's umask is never
// changed under threads that create files meanwhile. 0 or the error number.
template <typename Make>
int MakeUnique(std::string& pattern, Make make) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr size_t kRandom = 6;
  if (pattern.size() < kRandom ||
      pattern.compare(pattern.size() - kRandom, kRandom, "XXXXXX") != 0) {
    return EINVAL;
  }
  std::random_device source;
  std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
  int error_number = EEXIST;
  for (int attempt = 0; attempt < 100 && error_number == EEXIST; ++attempt) {
    for (size_t i = pattern.size() - kRandom; i < pattern.size(); ++i) {
      pattern[i] = kLetters[letter(source)];
    }
    error_number = make(pattern.c_str());
  }
  return error_number;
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

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  const bool a_exists = stat(a.c_str(), &sa) == 0;
  const bool b_exists = stat(b.c_str(), &sb) == 0;
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (a_exists != b_exists) return false;
  std::error_code ec_a, ec_b;
  const fs::path ra = fs::weakly_canonical(fs::absolute(a, ec_a), ec_a);
  const fs::path rb = fs::weakly_canonical(fs::absolute(b, ec_b), ec_b);
  return !ec_a && !ec_b && ra == rb;
}

std::string TemporaryPattern(const std::string& path, const char* kind) {
  const fs::path p(path);
  const fs::path folder = p.parent_path();
  std::string base = p.filename().string();
  // "." + base + "." + kind + "-XXXXXX" must fit the folder's name limit.
  long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  const size_t extra = 1 + 1 + std::strlen(kind) + 7;
  if (base.size() + extra > size_t(limit)) {
    base.resize(size_t(limit) > extra ? size_t(limit) - extra : 0);
  }
  return (folder / ("." + base + "." + kind + "-XXXXXX")).string();
}

OutputFile::~OutputFile() {
  Abort();
}

Status OutputFile::Open(const std::string& path, const std::string& temp_folder) {
  Abort();
  path_ = path;
  std::string pattern = TemporaryPattern(
      temp_folder.empty() ? path : (fs::path(temp_folder) / fs::path(path).filename()).string(),
      "partial");
  int fd = -1;
  if (const int made = MakeUnique(pattern,
                                  [&fd](const char* name) {
                                    fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                                    return fd < 0 ? errno : 0;
                                  });
      made != 0) {
    return Status::Fail(exit_code::kCannotCreate,
                        "cannot create a file beside \"" + path + "\": " + std::strerror(made));
  }
  temp_path_ = pattern;
  leftover_ = Leftovers::AddFile(temp_path_);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    const int error_number = errno;
    close(fd);
    DropTemporary();
    return Status::Fail(exit_code::kWriteFailed,
                        "cannot write \"" + path + "\": " + std::strerror(error_number));
  }
  return {};
}

Status OutputFile::Close() {
  if (!file_) return {};
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  const int error_number = errno;
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) {
    DropTemporary();
    return Status::Fail(
        exit_code::kWriteFailed,
        "writing \"" + path_ + "\" failed: " + std::strerror(error_number ? error_number : errno));
  }
  return {};
}

Status OutputFile::Commit(bool force) {
  if (temp_path_.empty()) {
    return Status::Fail(exit_code::kWriteFailed, "\"" + path_ + "\" was not opened");
  }
  if (Status closed = Close(); !closed) return closed;
  Status placed = PlaceFile(temp_path_, path_, force);
  Leftovers::Forget(leftover_);
  leftover_ = -1;
  temp_path_.clear();
  return placed;
}

void OutputFile::Abort() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  DropTemporary();
}

void OutputFile::DropTemporary() {
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
  Leftovers::Forget(leftover_);
  leftover_ = -1;
}

namespace {

// rename() that never replaces: 0, or the error number.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error_number = errno;
  if (error_number != EINVAL && error_number != ENOSYS && error_number != ENOTSUP) {
    return error_number;
  }
  // The filesystem cannot rename without replacing: a hard link fails when
  // the name exists, just as well.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return errno;
  // Nor links (FAT, exFAT): look, then rename. Only a file created in the
  // moment between the two could be replaced.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  if (std::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

Status PlaceFile(const std::string& temp_path, const std::string& path, bool force) {
  struct Remove {
    const std::string& path;
    ~Remove() { unlink(path.c_str()); }
  } remove_temp{temp_path};
  if (!IsFileOrAbsent(path)) return Status::Fail(exit_code::kCannotCreate, NotAFileError(path));
  int error_number = 0;
  if (force) {
    if (std::rename(temp_path.c_str(), path.c_str()) != 0) error_number = errno;
  } else {
    error_number = RenameNoReplace(temp_path, path);
    if (error_number == EEXIST) {
      return Status::Fail(exit_code::kCannotCreate,
                          "\"" + path + "\" appeared during the run (use --force to replace it)");
    }
  }
  if (error_number != 0) {
    return Status::Fail(exit_code::kWriteFailed,
                        "cannot rename onto \"" + path + "\": " + std::strerror(error_number));
  }
  return {};
}

namespace {

// "frame_" followed by digits and ".png": the names FramesFolder writes.
bool IsFrameName(const std::string& name) {
  if (name.size() <= 10 || name.compare(0, 6, "frame_") != 0) return false;
  if (name.compare(name.size() - 4, 4, ".png") != 0) return false;
  for (size_t i = 6; i < name.size() - 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

std::vector<std::string> FrameNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (IsFrameName(name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

FramesFolder::~FramesFolder() {
  Abort();
}

Status FramesFolder::Open(const std::string& dir, bool force) {
  Abort();
  dir_ = dir;
  force_ = force;
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  existed_ = fs::exists(status);
  std::string pattern;
  if (existed_) {
    if (!fs::is_directory(status)) {
      return Status::Fail(exit_code::kCannotCreate, "\"" + dir + "\" is not a folder");
    }
    if (!force && !FrameNames(dir).empty()) {
      return Status::Fail(exit_code::kCannotCreate, "the frames folder \"" + dir +
                                                        "\" already holds frame pictures (use "
                                                        "--force)");
    }
    pattern = (fs::path(dir) / ".frames.partial-XXXXXX").string();
  } else {
    const fs::path folder = fs::path(dir).lexically_normal().parent_path();
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
      return Status::Fail(exit_code::kCannotCreate, "the folder of \"" + dir + "\" does not exist");
    }
    // The whole folder appears at the end, under its name.
    pattern = TemporaryPattern(fs::path(dir).lexically_normal().string(), "partial");
  }
  // Made as any new folder is, so the one that takes the name at the end
  // has the permissions the umask gives.
  if (const int made =
          MakeUnique(pattern, [](const char* name) { return mkdir(name, 0777) == 0 ? 0 : errno; });
      made != 0) {
    return Status::Fail(exit_code::kCannotCreate, "cannot create a folder for the frames in \"" +
                                                      dir + "\": " + std::strerror(made));
  }
  temp_dir_ = pattern;
  leftover_ = Leftovers::AddFolder(temp_dir_);
  return {};
}

std::string FramesFolder::Name(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(number));
  return name;
}

std::string FramesFolder::PathFor(uint64_t number) const {
  return (fs::path(temp_dir_) / Name(number)).string();
}

namespace {

// Holds a folder's lock while this program puts frames into it, so that two
// runs finishing at once into one folder do so one after the other and the
// folder ends with one run's frames, not a mixture. A lock that another
// program keeps for long is waited for a few seconds only: the frames are
// then put in place without it.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // and the lock with it
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

Status FramesFolder::Commit() {
  if (temp_dir_.empty()) return Status::Fail(exit_code::kWriteFailed, "no frames folder open");
  if (!existed_) {
    // The folder itself takes its name, unless one appeared meanwhile. Where
    // the filesystem cannot rename without replacing, an empty folder of our
    // own claims the name first, and only it is replaced.
    bool placed =
        renameat2(AT_FDCWD, temp_dir_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_NOREPLACE) == 0;
    if (!placed && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) &&
        mkdir(dir_.c_str(), 0777) == 0) {
      placed = std::rename(temp_dir_.c_str(), dir_.c_str()) == 0;
      if (!placed) {
        const int error_number = errno;
        rmdir(dir_.c_str());
        errno = error_number;
      }
    }
    if (placed) {
      Leftovers::Forget(leftover_);
      leftover_ = -1;
      temp_dir_.clear();
      return {};
    }
    const int error_number = errno;
    Status status;
    std::error_code ec;
    if (error_number != EEXIST && error_number != ENOTEMPTY) {
      status =
          Status::Fail(exit_code::kWriteFailed, "cannot put the frames folder \"" + dir_ +
                                                    "\" in place: " + std::strerror(error_number));
    } else if (!fs::is_directory(dir_, ec)) {
      status = Status::Fail(exit_code::kCannotCreate,
                            "\"" + dir_ + "\" appeared during the run and is not a folder");
    } else if (!force_) {
      status = Status::Fail(
          exit_code::kCannotCreate,
          "\"" + dir_ + "\" appeared during the run (use --force to put the " + "frames into it)");
    } else {
      // A folder that appeared (another run's frames, say) is one that
      // existed: with --force its frame pictures give way to these.
      status = PlaceFrames();
    }
    Abort();
    return status;
  }
  Status status = PlaceFrames();
  Abort();
  return status;
}

// Into the existing folder: this run's frames take their names (over our
// own earlier ones with --force; without it the check at the start found
// none, and any that appeared since stop it), then the earlier frames that
// this run has no picture for go. Nothing else in the folder is touched. On
// a failure the frames placed so far are taken away again.
Status FramesFolder::PlaceFrames() {
  FolderLock lock(dir_);
  std::vector<std::string> earlier = FrameNames(dir_);
  if (!force_ && !earlier.empty()) {
    return Status::Fail(exit_code::kCannotCreate, "frame pictures appeared in \"" + dir_ +
                                                      "\" during the run (use --force to "
                                                      "replace them)");
  }
  std::vector<std::string> ours = FrameNames(temp_dir_);
  std::sort(ours.begin(), ours.end());
  std::vector<std::string> placed;
  for (const std::string& name : ours) {
    const std::string to = (fs::path(dir_) / name).string();
    Status status = PlaceFile((fs::path(temp_dir_) / name).string(), to, force_);
    if (!status) {
      for (const std::string& done : placed) unlink((fs::path(dir_) / done).c_str());
      return status;
    }
    placed.push_back(name);
  }
  for (const std::string& name : earlier) {
    if (!std::binary_search(ours.begin(), ours.end(), name)) {
      unlink((fs::path(dir_) / name).c_str());
    }
  }
  return {};
}

void FramesFolder::Abort() {
  if (temp_dir_.empty()) return;
  std::error_code ignored;
  fs::remove_all(temp_dir_, ignored);
  temp_dir_.clear();
  Leftovers::Forget(leftover_);
  leftover_ = -1;
}

}  // namespace host
