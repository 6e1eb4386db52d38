#include "tools/modrender/output.h"

#include <utility>

namespace modrender {

bool WavOutput::Failed(host::OutputFault fault, std::string message) {
  if (!failed()) error_ = {fault, std::move(message)};
  return false;
}

bool WavOutput::Open(const std::string& path, int stdout_fd) {
  std::string error;
  if (path == "-") {
    stream_.emplace(stdout_fd);
    if (!stream_->Open(error)) return Failed(host::OutputFault::kWriteFailed, error);
    return true;
  }
  if (!file_.Open(path, error)) return Failed(file_.fault(), error);
  return true;
}

bool WavOutput::Append(const void* data, size_t bytes) {
  if (failed()) return false;
  std::string error;
  if (stream_) {
    if (!stream_->Append(data, bytes, error)) return Failed(host::OutputFault::kWriteFailed, error);
    return true;
  }
  if (!file_.Append(data, bytes, error)) return Failed(file_.fault(), error);
  return true;
}

bool WavOutput::Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz, bool force) {
  if (failed()) {
    Abort();
    return false;
  }
  std::string error;
  if (stream_) {
    if (!stream_->Finish(channels, bits, rate_hz, error)) {
      return Failed(host::OutputFault::kWriteFailed, error);
    }
    return true;
  }
  if (!file_.Finish(channels, bits, rate_hz, force, error)) return Failed(file_.fault(), error);
  return true;
}

void WavOutput::Abort() {
  if (stream_) {
    stream_->Abort();
  } else {
    file_.Abort();
  }
}

}  // namespace modrender
