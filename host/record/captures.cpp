#include "host/record/captures.h"

#include "host/media/output_file.h"

namespace host {

Captures::Captures(const Options& options) : sheet_path_(options.contact_sheet_path) {
  force_ = options.force;
  if (!options.video_path.empty()) {
    VideoSettings settings;
    settings.path = options.video_path;
    settings.force = options.force;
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

Status Captures::Finish(const pc::Frame& last_frame) {
  Status status;
  if (sheet_) {
    status = sheet_->Finish(last_frame).Prefixed("--contact-sheet: ");
    sheet_.reset();
  }
  if (video_) {
    Status video = video_->Finish(last_frame).Prefixed("--video: ");
    if (status.ok()) status = video;
    video_.reset();
  }
  return status;
}

void Captures::Abort() {
  if (video_) video_->Abort();
  video_.reset();
  sheet_.reset();
}

}  // namespace host
