#include "host/record/recorder.h"

#include <algorithm>
#include <cstdio>

#include "host/media/png_writer.h"
#include "host/media/sharp_scaler.h"
#include "pc/vga.h"

namespace host {

namespace {

constexpr size_t kSoundChunk = 1 << 16;

double ToSeconds(pc::Subticks time) {
  return double(time) / pc::kSubticksPerSecond;
}

}  // namespace

std::vector<uint8_t> ScreenshotPicture(const std::vector<uint8_t>& rgb, int width, int height) {
  if (width == pc::Frame::kGraphicsWidth && height == pc::Frame::kHeight) {
    return ScaleNearest(rgb, width, height, kShotScaleX, kShotScaleY);
  }
  SharpScaler scaler;
  scaler.Configure(width, height, kShotWidth, kShotHeight);
  std::vector<uint8_t> out(size_t{kShotWidth} * kShotHeight * 3);
  scaler.ScaleToRgb(rgb.data(), out.data());
  return out;
}

Recorder::Recorder(RecorderSettings settings, std::function<uint32_t()> pit_divisor)
    : settings_(std::move(settings)), pit_divisor_(std::move(pit_divisor)) {
  std::stable_sort(settings_.screenshots.begin(), settings_.screenshots.end(),
                   [](const Screenshot& a, const Screenshot& b) { return a.time_s < b.time_s; });
  shot_done_.assign(settings_.screenshots.size(), false);
  pending_.reserve(kSoundChunk);
}

Recorder::~Recorder() {
  Abort();
}

Status Recorder::Start() {
  if (!settings_.frames_dir.empty()) {
    if (Status opened = frames_.Open(settings_.frames_dir, settings_.force); !opened) {
      return opened.Prefixed("--frames: ");
    }
  }
  if (!settings_.wav_path.empty()) {
    if (Status opened = wav_.Open(settings_.wav_path); !opened) return opened.Prefixed("--wav: ");
    wav_open_ = true;
  }
  return {};
}

bool Recorder::WantsFrame(pc::Subticks time) {
  if (settings_.paced) pacer_.Pace(time);
  if (!settings_.frames_dir.empty()) return true;
  // A screenshot at T takes the frame whose display period contains T.
  for (size_t i = 0; i < shot_done_.size(); ++i) {
    if (!shot_done_[i] && settings_.screenshots[i].time_s * pc::kSubticksPerSecond <
                              double(time) + pc::Vga::kFrameSubticks) {
      return true;
    }
  }
  return false;
}

Status Recorder::TakeShot(const Screenshot& shot, const pc::Frame& frame) {
  std::vector<uint8_t> big = ScreenshotPicture(frame.rgb, frame.width, frame.height);
  auto file = std::make_unique<OutputFile>();
  Status status = file->Open(shot.path);
  if (status) {
    status = EncodePng(file->file(), "\"" + shot.path + "\"", kShotWidth, kShotHeight, big, false);
  }
  if (status) status = file->Close();
  if (!status) return status.Prefixed("--screenshot: ");
  shots_.push_back(std::move(file));
  return {};
}

void Recorder::OnFrame(const pc::Frame& frame) {
  if (!failure_.ok()) return;
  for (size_t i = 0; i < shot_done_.size(); ++i) {
    if (shot_done_[i]) continue;
    if (settings_.screenshots[i].time_s * pc::kSubticksPerSecond >=
        double(frame.time) + pc::Vga::kFrameSubticks) {
      break;  // sorted: the rest come later
    }
    shot_done_[i] = true;
    failure_ = TakeShot(settings_.screenshots[i], frame);
    if (!failure_.ok()) return Failed();
  }
  if (!settings_.frames_dir.empty()) {
    frames_.Add(frame);
    // The helpers write in the background: a failure shows a frame or so
    // after it happened.
    failure_ = frames_.failure().Prefixed("--frames: ");
    if (!failure_.ok()) return Failed();
  }
}

void Recorder::Failed() {
  if (!on_failure_) return;
  auto handler = std::move(on_failure_);
  on_failure_ = nullptr;
  handler(failure_);
}

void Recorder::FlushSound() {
  if (pending_.empty() || !failure_.ok()) {
    pending_.clear();
    return;
  }
  failure_ = wav_.Append(pending_.data(), pending_.size()).Prefixed("--wav: ");
  pending_.clear();
  if (!failure_.ok()) Failed();
}

void Recorder::OnLevel8(pc::Subticks, uint8_t level) {
  if (!wav_open_) return;
  if (kind_ == SoundKind::kNone) {
    kind_ = SoundKind::kLevel8;
    uint32_t divisor = pit_divisor_ ? pit_divisor_() : 65536;
    if (divisor == 0) divisor = 65536;
    rate_hz_ = (pc::kPitHz + divisor / 2) / divisor;
  } else if (kind_ != SoundKind::kLevel8) {
    ++ignored_runs_;
    return;
  }
  pending_.push_back(level);
  if (pending_.size() >= kSoundChunk) FlushSound();
}

void Recorder::OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                          pc::Subticks end_time) {
  if (!wav_open_ || frame_count == 0) return;
  if (kind_ == SoundKind::kNone) {
    kind_ = SoundKind::kStereo16;
    rate_hz_ = rate_hz;
  } else if (kind_ != SoundKind::kStereo16) {
    ++ignored_runs_;
    return;
  } else if (rate_hz != rate_hz_) {
    notes_.push_back("the GUS changed its output rate from " + std::to_string(rate_hz_) + " to " +
                     std::to_string(rate_hz) + " Hz during the run; the WAV file keeps " +
                     std::to_string(rate_hz_) + " Hz");
    rate_hz_ = rate_hz;  // note once per change
  }
  constexpr uint64_t kSecond = uint64_t{pc::kPitHz} * pc::kSubticksPerTick;
  const uint64_t run_length = uint64_t{frame_count} * kSecond / rate_hz;
  const pc::Subticks run_start = end_time > run_length ? end_time - run_length : 0;
  if (stereo_started_ && run_start > stereo_end_) {
    // Whole frames of silence, to the nearest: runs that follow each other
    // differ by less than one subtick and get none.
    const uint64_t gap = run_start - stereo_end_;
    const uint64_t silent_frames =
        (gap / kSecond) * rate_hz + ((gap % kSecond) * rate_hz + kSecond / 2) / kSecond;
    for (uint64_t i = 0; i < silent_frames; ++i) {
      pending_.insert(pending_.end(), 4, 0);
      if (pending_.size() >= kSoundChunk) FlushSound();
    }
  }
  stereo_started_ = true;
  stereo_end_ = end_time;
  for (size_t i = 0; i < frame_count * 2; ++i) {
    auto v = static_cast<uint16_t>(frames[i]);
    pending_.push_back(static_cast<uint8_t>(v));
    pending_.push_back(static_cast<uint8_t>(v >> 8));
  }
  if (pending_.size() >= kSoundChunk) FlushSound();
}

Status Recorder::Complete(const pc::Frame& last_frame) {
  for (size_t i = 0; i < shot_done_.size() && failure_.ok(); ++i) {
    if (shot_done_[i]) continue;
    shot_done_[i] = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "screenshot at %.3f s is after the end of the run (%.3f s); \"%s\" shows the "
                  "screen as the run left it",
                  settings_.screenshots[i].time_s, ToSeconds(last_frame.time),
                  settings_.screenshots[i].path.c_str());
    notes_.push_back(text);
    failure_ = TakeShot(settings_.screenshots[i], last_frame);
  }
  if (!settings_.frames_dir.empty() && failure_.ok()) {
    failure_ = frames_.Finish().Prefixed("--frames: ");
  }
  if (wav_open_ && failure_.ok()) {
    FlushSound();
    if (ignored_runs_ > 0) {
      notes_.push_back("sound of a second kind of device was left out of the WAV file");
    }
    if (kind_ == SoundKind::kNone) {
      notes_.push_back("no sound was produced; \"" + settings_.wav_path + "\" holds no samples");
      uint32_t divisor = pit_divisor_ ? pit_divisor_() : 65536;
      rate_hz_ = (pc::kPitHz + divisor / 2) / (divisor ? divisor : 65536);
    }
    if (failure_.ok()) {
      failure_ = (kind_ == SoundKind::kStereo16 ? wav_.Complete(2, 16, rate_hz_)
                                                : wav_.Complete(1, 8, rate_hz_))
                     .Prefixed("--wav: ");
    }
  }
  if (!failure_.ok()) {
    Abort();
    return failure_;
  }
  return {};
}

Status Recorder::Commit() {
  if (wav_open_ && failure_.ok()) failure_ = wav_.Commit(settings_.force).Prefixed("--wav: ");
  wav_open_ = false;
  for (std::unique_ptr<OutputFile>& shot : shots_) {
    if (!failure_.ok()) break;
    failure_ = shot->Commit(settings_.force).Prefixed("--screenshot: ");
  }
  shots_.clear();
  if (failure_.ok() && !settings_.frames_dir.empty()) {
    failure_ = frames_.Commit().Prefixed("--frames: ");
  }
  if (!failure_.ok()) {
    Abort();
    return failure_;
  }
  return {};
}

void Recorder::Abort() {
  wav_.Abort();
  wav_open_ = false;
  shots_.clear();
  frames_.Abort();
}

}  // namespace host
