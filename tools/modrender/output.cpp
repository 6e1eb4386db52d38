/*
 * Sends the sound of one render to the stream writer when the path is "-" and to the file writer
 * otherwise; failure_ is the shared state that stops further writes.
 */
#include "tools/modrender/output.h"

namespace modrender {

host::Status WavOutput::Open(const std::string& path, int stdout_fd) {
  if (path == "-") {
    stream_.emplace(stdout_fd);
    failure_ = stream_->Open();
  } else {
    failure_ = file_.Open(path);
  }
  return failure_;
}

bool WavOutput::Append(const void* data, size_t bytes) {
  if (failed()) return false;
  failure_ = stream_ ? stream_->Append(data, bytes) : file_.Append(data, bytes);
  return failure_.ok();
}

host::Status WavOutput::Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz, bool force) {
  if (failed()) {
    // The partial output is dropped here, and the earlier failure is returned.
    Abort();
    return failure_;
  }
  failure_ = stream_ ? stream_->Finish(channels, bits, rate_hz)
                     : file_.Finish(channels, bits, rate_hz, force);
  return failure_;
}

void WavOutput::Abort() {
  if (stream_) {
    stream_->Abort();
  } else {
    file_.Abort();
  }
}

}  // namespace modrender
