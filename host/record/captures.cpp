#include "host/record/captures.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "host/common/fd_streams.h"
#include "host/common/output_file.h"
#include "host/common/stop.h"

namespace host {

Captures::Captures(const Options& options) : sheet_path_(options.contact_sheet_path) {
  force_ = options.force;
  if (!options.video_path.empty()) {
    VideoSettings settings;
    settings.path = options.video_path;
    settings.force = options.force;
    settings.width = options.video_width;
    settings.height = options.video_height;
    settings.crf = options.video_crf;
    // A run paced in real time needs an encoder that keeps up with the
    // plasma at 70 frames a second beside it.
    if (!options.fast) settings.preset = "ultrafast";
    video_ = std::make_unique<VideoRecorder>(settings);
  }
  if (!sheet_path_.empty()) sheet_ = std::make_unique<ContactSheet>(sheet_path_, options.force);
}

Captures::~Captures() {
  Abort();
}

Status Captures::Start() {
  if (sheet_) {
    if (Status checked = CheckOutputPath(sheet_path_, force_); !checked) {
      return checked.Prefixed("--contact-sheet: ");
    }
  }
  if (video_) return video_->Start().Prefixed("--video: ");
  return {};
}

void Captures::AddTo(SinkFan& fan) {
  fan.Add(video_.get(), video_.get());
  fan.Add(sheet_.get(), nullptr);
}

Status Captures::Complete(const pc::Frame& last_frame) {
  Status status;
  if (sheet_) status = sheet_->Complete(last_frame).Prefixed("--contact-sheet: ");
  if (video_ && status) status = video_->Complete(last_frame).Prefixed("--video: ");
  if (!status) Abort();
  return status;
}

Status Captures::Commit() {
  Status status;
  if (sheet_) status = sheet_->Commit().Prefixed("--contact-sheet: ");
  if (video_ && status) status = video_->Commit().Prefixed("--video: ");
  Abort();
  return status;
}

void Captures::Abort() {
  if (video_) video_->Abort();
  if (sheet_) sheet_->Abort();
  video_.reset();
  sheet_.reset();
}

Status CheckConsoleMirror(std::ostream& out) {
  out.flush();
  if (out) return {};
  const auto* fd_buffer = dynamic_cast<const FdOutputBuffer*>(out.rdbuf());
  const int error_number = fd_buffer ? fd_buffer->error() : 0;
  return Status::Fail(exit_code::kWriteFailed,
                      std::string("writing the console text to standard output failed") +
                          (error_number ? std::string(": ") + std::strerror(error_number) : ""));
}

Status FinishRecordings(Recorder* recorder, Captures& captures, const pc::Frame& last_frame,
                        std::ostream& messages) {
  Status finished = recorder ? recorder->Complete(last_frame) : Status();
  if (recorder) {
    for (const std::string& note : recorder->notes())
      messages << "poemshow: note: " << note << "\n";
  }
  if (finished) finished = captures.Complete(last_frame);
  if (finished && StopSignals::exit_code() != 0) {
    finished = Status::Fail(StopSignals::exit_code(), "stopped at the end of the run");
  }
  if (finished && recorder) finished = recorder->Commit();
  if (finished) finished = captures.Commit();
  if (!finished) {
    if (recorder) recorder->Abort();
    captures.Abort();
  }
  return finished;
}

}  // namespace host
