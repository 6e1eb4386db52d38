// The sound file of a render, complete or absent: a file is written under a
// temporary name and put in place at the end (never over the module being
// rendered); standard output gets the file as it is rendered, its header
// first. A failure keeps its exit code and its message.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/common/output_file.h"
#include "host/common/status.h"
#include "lib/poemplay/sample_output.h"

namespace modrender {

enum class FileFormat { kWav, kFlac };

using poemplay::SoundFormat;

// One kind of file, written to a descriptor.
class SoundWriter {
 public:
  virtual ~SoundWriter() = default;
  // The format is known; `frames`, when the length is known in advance.
  virtual host::Status Begin(const SoundFormat& format, std::optional<uint64_t> frames) = 0;
  // Samples as a WAV file holds them: 8-bit unsigned, or 16-bit
  // little-endian, the channels interleaved.
  virtual host::Status Append(const uint8_t* data, size_t bytes) = 0;
  // Hands what is held on to the descriptor.
  virtual host::Status Flush() = 0;
  // Completes the file (headers, sizes); the descriptor stays open.
  virtual host::Status Finish() = 0;
};

class SoundOutput : public poemplay::SampleOutput {
 public:
  SoundOutput();
  ~SoundOutput() override;
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // `path` "-" writes to `stdout_fd`. A file is written under a temporary
  // name, beside it or in `temp_folder`, until Finish.
  host::Status Open(const std::string& path, FileFormat format, int stdout_fd,
                    const std::string& temp_folder = "");
  // The file that is never replaced (the module being rendered): its device
  // and inode.
  void Protect(dev_t device, ino_t inode);
  // The samples' format and, when it is known in advance, their length in
  // frames: a stream's header goes out now.
  void Begin(const SoundFormat& format, std::optional<uint64_t> frames) override;
  bool begun() const { return begun_; }
  // Samples as a WAV file holds them (see SoundWriter::Append).
  void Append(const void* data, size_t bytes) override;
  // Hands what is held to a stream's reader now.
  void Flush();
  // Completes the file; an existing file is replaced only with `force`.
  host::Status Finish(bool force);
  // Leaves no file.
  void Abort();
  bool failed() const override { return !failure_.ok(); }
  // The first failure.
  const host::Status& failure() const { return failure_; }
  bool to_stdout() const { return to_stdout_; }

 private:
  void Keep(const host::Status& status);

  std::unique_ptr<SoundWriter> writer_;
  host::OutputFile file_;
  bool to_stdout_ = false;
  bool begun_ = false;
  bool protect_ = false;
  dev_t protected_device_ = 0;
  ino_t protected_inode_ = 0;
  host::Status failure_;
};

}  // namespace modrender
