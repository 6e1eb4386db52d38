#include "apps/modrender/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/modrender/flac_output.h"
#include "host/media/fd_writer.h"
#include "host/media/wav_stream_writer.h"
#include "host/media/wav_writer.h"

namespace modrender {

namespace {

host::Status WriteFailure(const std::string& name, int error_number) {
  return host::Status::Fail(host::exit_code::kWriteFailed,
                            "writing \"" + name + "\" failed: " + std::strerror(error_number));
}

// A WAV file: a header's room first, the samples after it, and the header
// written over the room once the length is known.
class WavFileWriter : public SoundWriter {
 public:
  // The writes go on in the background: a fast render fills the next
  // buffer while the kernel takes the last.
  WavFileWriter(int fd, std::string name)
      : out_(fd, host::FdWriter::kDefaultBytes, host::FdWriter::Mode::kBackground),
        name_(std::move(name)) {
    const uint8_t room[host::kWavHeaderBytes] = {};
    out_.Write(room, sizeof room);
  }

  host::Status Begin(const SoundFormat& format, std::optional<uint64_t>) override {
    format_ = format;
    return {};
  }
  host::Status Append(const uint8_t* data, size_t bytes) override {
    if (data_bytes_ + bytes > host::kWavMaxDataBytes) {
      return host::Status::Fail(host::exit_code::kWriteFailed,
                                "\"" + name_ + "\" would pass the 4 GiB limit of a WAV file");
    }
    data_bytes_ += bytes;
    return out_.Write(data, bytes) ? host::Status() : WriteFailure(name_, out_.error());
  }
  host::Status Flush() override {
    return out_.Flush() ? host::Status() : WriteFailure(name_, out_.error());
  }
  host::Status Finish() override {
    if (host::Status flushed = Flush(); !flushed) return flushed;
    // A partial frame cannot be played; it is left out.
    const uint32_t block = format_.frame_bytes() == 0 ? 1 : format_.frame_bytes();
    const uint64_t data = data_bytes_ - data_bytes_ % block;
    uint8_t header[host::kWavHeaderBytes];
    host::BuildWavHeader(header, format_.channels, format_.bits, format_.rate_hz,
                         static_cast<uint32_t>(data));
    const int fd = out_.fd();
    if ((data != data_bytes_ &&
         ftruncate(fd, static_cast<off_t>(host::kWavHeaderBytes + data)) != 0) ||
        pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
      return WriteFailure(name_, errno);
    }
    return {};
  }

 private:
  host::FdWriter out_;
  std::string name_;
  SoundFormat format_;
  uint64_t data_bytes_ = 0;
};

// A WAV stream: the header as soon as the format is known.
class WavStreamAdapter : public SoundWriter {
 public:
  explicit WavStreamAdapter(int fd) : stream_(fd) {}

  host::Status Begin(const SoundFormat& format, std::optional<uint64_t> frames) override {
    std::optional<uint64_t> bytes;
    if (frames) bytes = *frames * format.frame_bytes();
    return stream_.Start(format.channels, format.bits, format.rate_hz, bytes);
  }
  host::Status Append(const uint8_t* data, size_t bytes) override {
    return stream_.Append(data, bytes);
  }
  host::Status Flush() override { return stream_.Flush(); }
  host::Status Finish() override { return stream_.Finish(); }

 private:
  host::WavStreamWriter stream_;
};

}  // namespace

SoundOutput::SoundOutput() = default;
SoundOutput::~SoundOutput() = default;

host::Status SoundOutput::Open(const std::string& path, FileFormat format, int stdout_fd,
                               const std::string& temp_folder) {
  failure_ = {};
  begun_ = false;
  to_stdout_ = path == "-";
  if (to_stdout_) {
    if (format == FileFormat::kFlac) {
      // Standard output sent to a file (not one opened for appending) takes
      // the completed stream header at the end, as a file of its own does.
      struct stat st {};
      const bool seekable = fstat(stdout_fd, &st) == 0 && S_ISREG(st.st_mode) &&
                            (fcntl(stdout_fd, F_GETFL) & O_APPEND) == 0;
      const off_t base = seekable ? lseek(stdout_fd, 0, SEEK_CUR) : 0;
      writer_ = MakeFlacWriter(stdout_fd, seekable && base >= 0, "standard output",
                               base >= 0 ? static_cast<uint64_t>(base) : 0);
    } else {
      writer_ = std::make_unique<WavStreamAdapter>(stdout_fd);
    }
    return {};
  }
  failure_ = file_.Open(path, temp_folder);
  if (!failure_) return failure_;
  const int fd = fileno(file_.file());
  if (format == FileFormat::kFlac) {
    writer_ = MakeFlacWriter(fd, true, "\"" + path + "\"", 0);
  } else {
    writer_ = std::make_unique<WavFileWriter>(fd, path);
  }
  return {};
}

void SoundOutput::Protect(dev_t device, ino_t inode) {
  protect_ = true;
  protected_device_ = device;
  protected_inode_ = inode;
}

void SoundOutput::Keep(const host::Status& status) {
  if (failure_.ok() && !status.ok()) failure_ = status;
}

void SoundOutput::Begin(const SoundFormat& format, std::optional<uint64_t> frames) {
  if (begun_ || failed() || !writer_) return;
  begun_ = true;
  Keep(writer_->Begin(format, frames));
  // A stream's reader gets the header at once.
  if (to_stdout_ && !failed()) Keep(writer_->Flush());
}

void SoundOutput::Append(const void* data, size_t bytes) {
  if (failed() || !writer_) return;
  Keep(writer_->Append(static_cast<const uint8_t*>(data), bytes));
}

void SoundOutput::Flush() {
  if (failed() || !writer_) return;
  Keep(writer_->Flush());
}

host::Status SoundOutput::Finish(bool force) {
  if (!writer_) Keep(host::Status::Fail(host::exit_code::kWriteFailed, "no output is open"));
  if (!failed()) Keep(writer_->Finish());
  if (failed()) {
    Abort();
    return failure_;
  }
  if (to_stdout_) return failure_;
  if (protect_) {
    // Whatever --force says, the module is not replaced by its own sound
    // (the name may have come to point at it during the render).
    struct stat st {};
    if (stat(file_.path().c_str(), &st) == 0 && st.st_dev == protected_device_ &&
        st.st_ino == protected_inode_) {
      Abort();
      failure_ = host::Status::Fail(host::exit_code::kUsage,
                                    "\"" + file_.path() + "\" is the module being rendered");
      return failure_;
    }
  }
  failure_ = file_.Commit(force);
  return failure_;
}

void SoundOutput::Abort() {
  writer_.reset();
  file_.Abort();
}

}  // namespace modrender
