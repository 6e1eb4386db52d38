#include "host/record/frames_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/media/png_writer.h"

namespace host {

namespace {

// Beyond this many helpers the machine is the slower side: it makes a new
// picture every few hundred microseconds at most, and one takes a helper
// about a millisecond.
constexpr int kMostHelpers = 8;

int HelpersFor(int asked) {
  if (asked > 0) return std::min(asked, kMostHelpers);
  cpu_set_t set;
  int cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(1, CPU_COUNT(&set));
  return std::clamp(cpus - 1, 1, kMostHelpers);
}

// Pictures that may wait to be encoded before the machine waits for room:
// enough that every helper always finds one.
size_t MostPictures(int helpers) {
  return static_cast<size_t>(helpers) * 3 + 2;
}

}  // namespace

FramesWriter::FramesWriter(int helpers) : helper_count_(HelpersFor(helpers)) {}

FramesWriter::~FramesWriter() {
  Abort();
}

Status FramesWriter::Open(const std::string& dir, bool force) {
  Abort();
  std::lock_guard call(calls_);
  if (Status opened = folder_.Open(dir, force); !opened) return opened;
  dir_ = dir;
  frames_added_ = 0;
  {
    std::lock_guard lock(mutex_);
    closing_ = false;
    stopping_ = false;
    failure_ = Status();
  }
  threads_.reserve(static_cast<size_t>(helper_count_));
  for (int i = 0; i < helper_count_; ++i) threads_.emplace_back([this] { Serve(); });
  return {};
}

void FramesWriter::Add(const pc::Frame& frame) {
  std::lock_guard call(calls_);
  if (threads_.empty()) return;
  const uint64_t number = ++frames_added_;
  // A held screen: the same picture once more, nothing to encode.
  if (newest_ && newest_->width == frame.width && newest_->height == frame.height &&
      newest_->rgb == frame.rgb) {
    std::lock_guard lock(mutex_);
    if (!failure_.ok() || stopping_) return;
    ++newest_->count;
    if (CanWrite()) work_.notify_one();
    return;
  }
  auto picture = std::make_unique<Picture>();
  picture->first = number;
  picture->width = frame.width;
  picture->height = frame.height;
  std::unique_lock lock(mutex_);
  // Rather than wait for room, the machine's thread encodes a picture too.
  while (failure_.ok() && !stopping_ && pictures_.size() >= MostPictures(helper_count_)) {
    if (!EncodeOne(lock)) room_.wait(lock);
  }
  if (!failure_.ok() || stopping_) return;
  if (!spare_.empty()) {
    picture->rgb = std::move(spare_.back().rgb);
    picture->png = std::move(spare_.back().png);
    spare_.pop_back();
  }
  lock.unlock();
  // The copy is the machine's only cost per new picture; the helpers do
  // the rest.
  picture->rgb.assign(frame.rgb.begin(), frame.rgb.end());
  lock.lock();
  newest_ = picture.get();
  pictures_.push_back(std::move(picture));
  work_.notify_one();
}

Status FramesWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

Status FramesWriter::Finish() {
  std::lock_guard call(calls_);
  return FinishWriting();
}

Status FramesWriter::FinishWriting() {
  if (threads_.empty()) return failure();
  {
    std::unique_lock lock(mutex_);
    closing_ = true;
    work_.notify_all();
    while (failure_.ok() && !stopping_ && !pictures_.empty()) {
      if (!EncodeOne(lock)) room_.wait(lock);
    }
    if (failure_.ok() && !pictures_.empty()) {
      failure_ = Status::Fail(exit_code::kWriteFailed, "the frames were given up");
    }
  }
  StopHelpers();
  newest_ = nullptr;
  return failure();
}

Status FramesWriter::Commit() {
  Status status;
  {
    std::lock_guard call(calls_);
    status = FinishWriting();
    if (status) return folder_.Commit();
  }
  Abort();
  return status;
}

void FramesWriter::Abort() {
  // A call under way on another thread (Add waiting for room, Finish for
  // the last frames) ends first.
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  std::lock_guard call(calls_);
  StopHelpers();
  newest_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    pictures_.clear();
    spare_.clear();
  }
  folder_.Abort();
}

void FramesWriter::StopHelpers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

FramesWriter::Picture* FramesWriter::NextToEncode() {
  for (const std::unique_ptr<Picture>& picture : pictures_) {
    if (!picture->taken) return picture.get();
  }
  return nullptr;
}

bool FramesWriter::CanWrite() const {
  if (writing_ || !failure_.ok() || pictures_.empty()) return false;
  const Picture& oldest = *pictures_.front();
  if (!oldest.encoded) return false;
  // Frames of it to write, or it is done: a newer picture follows, or no
  // more frames come.
  return oldest.written < oldest.count || pictures_.size() > 1 || closing_;
}

void FramesWriter::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] {
      return stopping_ || CanWrite() || (failure_.ok() && NextToEncode() != nullptr);
    });
    if (stopping_) return;
    if (!CanWrite()) EncodeOne(lock);
    if (CanWrite()) WriteReady(lock);
  }
}

bool FramesWriter::EncodeOne(std::unique_lock<std::mutex>& lock) {
  Picture* next = failure_.ok() && !stopping_ ? NextToEncode() : nullptr;
  if (!next) return false;
  next->taken = true;
  lock.unlock();
  // Only this thread touches the picture's encoding until it is marked
  // encoded; its pixels stay as they are while it exists.
  Status encoded =
      EncodePng(next->png, FrameName(next->first), next->width, next->height, next->rgb, true);
  lock.lock();
  if (!encoded) {
    Fail(std::move(encoded));
    return true;
  }
  next->encoded = true;
  // A helper writes it, when it is the next to be written.
  if (CanWrite()) work_.notify_one();
  return true;
}

void FramesWriter::WriteReady(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (failure_.ok() && !stopping_ && !pictures_.empty() && pictures_.front()->encoded) {
    Picture& oldest = *pictures_.front();
    if (oldest.written < oldest.count) {
      const uint64_t number = oldest.first + oldest.written;
      // The oldest picture stays while this helper writes: only the writer
      // takes pictures away.
      lock.unlock();
      Status written = WriteFile(number, oldest.png);
      lock.lock();
      if (!written) {
        Fail(std::move(written));
        break;
      }
      ++oldest.written;
      continue;
    }
    if (pictures_.size() == 1 && !closing_) break;  // more frames may show it
    spare_.push_back({std::move(oldest.rgb), std::move(oldest.png)});
    pictures_.pop_front();
    room_.notify_all();
    work_.notify_one();  // the next picture may be ready to write
  }
  writing_ = false;
}

std::string FramesWriter::FrameName(uint64_t number) const {
  return "frame " + std::to_string(number) + " into \"" + dir_ + "\"";
}

Status FramesWriter::WriteFile(uint64_t number, const std::vector<uint8_t>& png) const {
  const std::string path = folder_.PathFor(number);
  const std::string name = FrameName(number);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error_number = errno;
    // A full disk can show as early as the new file's name.
    const int code = error_number == ENOSPC || error_number == EDQUOT ? exit_code::kWriteFailed
                                                                      : exit_code::kCannotCreate;
    return Status::Fail(code, "cannot create " + name + ": " + std::strerror(error_number));
  }
  const uint8_t* data = png.data();
  size_t left = png.size();
  int error_number = 0;
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_number = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  if (error_number != 0) {
    unlink(path.c_str());
    return Status::Fail(exit_code::kWriteFailed,
                        "writing " + name + " failed: " + std::strerror(error_number));
  }
  return {};
}

void FramesWriter::Fail(Status status) {
  if (failure_.ok()) failure_ = std::move(status);
  room_.notify_all();
  work_.notify_all();
}

}  // namespace host
