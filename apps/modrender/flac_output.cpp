#include "apps/modrender/flac_output.h"

#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/media/fd_writer.h"

namespace modrender {

namespace {

// libFLAC's default balance of size and speed.
constexpr unsigned kCompressionLevel = 5;
constexpr size_t kBlockFrames = 4096;

class FlacWriter : public SoundWriter {
 public:
  FlacWriter(int fd, bool seekable, std::string name, uint64_t base)
      : out_(fd), seekable_(seekable), name_(std::move(name)), base_(base) {}
  ~FlacWriter() override {
    if (encoder_) FLAC__stream_encoder_delete(encoder_);
  }
  FlacWriter(const FlacWriter&) = delete;
  FlacWriter& operator=(const FlacWriter&) = delete;

  host::Status Begin(const SoundFormat& format, std::optional<uint64_t> frames) override {
    format_ = format;
    encoder_ = FLAC__stream_encoder_new();
    if (!encoder_) return Internal("cannot make a FLAC encoder");
    bool ok = FLAC__stream_encoder_set_channels(encoder_, format.channels) &&
              FLAC__stream_encoder_set_bits_per_sample(encoder_, format.bits) &&
              FLAC__stream_encoder_set_sample_rate(encoder_, format.rate_hz) &&
              FLAC__stream_encoder_set_compression_level(encoder_, kCompressionLevel);
    if (ok && frames) ok = FLAC__stream_encoder_set_total_samples_estimate(encoder_, *frames);
    if (!ok) return Internal("the FLAC encoder does not take this format");
    const FLAC__StreamEncoderInitStatus init = FLAC__stream_encoder_init_stream(
        encoder_, &FlacWriter::Write, seekable_ ? &FlacWriter::Seek : nullptr,
        seekable_ ? &FlacWriter::Tell : nullptr, nullptr, this);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      return Internal(std::string("the FLAC encoder did not start: ") +
                      FLAC__StreamEncoderInitStatusString[init]);
    }
    return {};
  }

  host::Status Append(const uint8_t* data, size_t bytes) override {
    if (!encoder_) return Internal("the FLAC encoder was not started");
    const size_t sample_bytes = format_.bits / 8;
    // A sample split across two calls is kept for the next one.
    while (bytes > 0) {
      if (!partial_.empty() || bytes < sample_bytes) {
        partial_.push_back(*data++);
        --bytes;
        if (partial_.size() == sample_bytes) {
          Put(partial_.data(), 1);
          partial_.clear();
        }
        continue;
      }
      const size_t whole = bytes / sample_bytes;
      Put(data, whole);
      data += whole * sample_bytes;
      bytes -= whole * sample_bytes;
      if (!failure_.ok()) return failure_;
    }
    return failure_.ok() ? Encode(false) : failure_;
  }

  host::Status Flush() override {
    if (!failure_.ok()) return failure_;
    return out_.Flush() ? host::Status() : WriteFailure();
  }

  host::Status Finish() override {
    if (!encoder_) return Internal("the FLAC encoder was not started");
    if (host::Status encoded = Encode(true); !encoded) return encoded;
    const bool finished = FLAC__stream_encoder_finish(encoder_);
    if (!failure_.ok()) return failure_;
    if (!out_.Flush()) return WriteFailure();
    if (!finished) return Internal("the FLAC encoder failed at the end");
    return {};
  }

 private:
  host::Status Internal(const std::string& what) {
    if (failure_.ok()) failure_ = host::Status::Fail(host::exit_code::kInternal, what);
    return failure_;
  }
  host::Status WriteFailure() {
    if (failure_.ok()) {
      if (out_.error() == EPIPE) {
        failure_ =
            host::Status::Fail(host::exit_code::kOutputClosed, name_ + " was closed by its reader");
      } else {
        failure_ = host::Status::Fail(
            host::exit_code::kWriteFailed,
            "writing " + name_ + " failed: " + std::strerror(out_.error() ? out_.error() : EIO));
      }
    }
    return failure_;
  }

  // Whole samples into the block, 8-bit ones less 80h.
  void Put(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (format_.bits == 8) {
        samples_.push_back(int32_t{data[i]} - 128);
      } else {
        samples_.push_back(static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8));
      }
      if (samples_.size() >= kBlockFrames * format_.channels) (void)Encode(false);
    }
  }

  // Hands the whole frames held to the encoder (all of them at the end).
  host::Status Encode(bool all) {
    if (!failure_.ok()) return failure_;
    const size_t channels = format_.channels;
    const size_t frames = samples_.size() / channels;
    if (frames == 0 || (!all && frames < kBlockFrames)) return {};
    if (!FLAC__stream_encoder_process_interleaved(encoder_, samples_.data(),
                                                  static_cast<uint32_t>(frames))) {
      return Internal("the FLAC encoder failed");
    }
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(frames * channels));
    return {};
  }

  static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                              size_t bytes, uint32_t, uint32_t, void* self_data) {
    auto* self = static_cast<FlacWriter*>(self_data);
    if (!self->out_.Write(buffer, bytes)) {
      (void)self->WriteFailure();
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    self->position_ += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                            void* self_data) {
    auto* self = static_cast<FlacWriter*>(self_data);
    if (!self->out_.Flush()) {
      (void)self->WriteFailure();
      return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    if (lseek(self->out_.fd(), static_cast<off_t>(self->base_ + offset), SEEK_SET) < 0) {
      return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    self->position_ = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                            void* self_data) {
    *offset = static_cast<FlacWriter*>(self_data)->position_;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

  host::FdWriter out_;
  bool seekable_;
  std::string name_;
  uint64_t base_;  // where the stream starts in the file
  SoundFormat format_;
  FLAC__StreamEncoder* encoder_ = nullptr;
  std::vector<FLAC__int32> samples_;
  std::vector<uint8_t> partial_;
  uint64_t position_ = 0;
  host::Status failure_;
};

}  // namespace

std::unique_ptr<SoundWriter> MakeFlacWriter(int fd, bool seekable, std::string name,
                                            uint64_t base) {
  return std::make_unique<FlacWriter>(fd, seekable, std::move(name), base);
}

}  // namespace modrender
