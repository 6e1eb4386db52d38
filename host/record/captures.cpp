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

bool Captures::WantsFrame(pc::Subticks time) {
  // The front-end's sink is asked first: it may pace or stop the run.
  inner_wants_ = inner_frames_ && inner_frames_->WantsFrame(time);
  return inner_wants_ || video_ || sheet_;
}

void Captures::OnFrame(const pc::Frame& frame) {
  if (inner_wants_) inner_frames_->OnFrame(frame);
  if (video_) video_->OnFrame(frame);
  if (sheet_) sheet_->OnFrame(frame);
}

void Captures::OnLevel8(pc::Subticks time, uint8_t level) {
  if (inner_sound_) inner_sound_->OnLevel8(time, level);
  if (video_) video_->OnLevel8(time, level);
}

void Captures::OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                          pc::Subticks end_time) {
  if (inner_sound_) inner_sound_->OnStereo16(frames, frame_count, rate_hz, end_time);
  if (video_) video_->OnStereo16(frames, frame_count, rate_hz, end_time);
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
