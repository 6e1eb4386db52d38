#include "host/record/video_recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/common/leftovers.h"
#include "host/common/output_file.h"
#include "host/common/stop.h"
#include "pc/vga.h"

extern char** environ;

namespace host {

namespace {

namespace fs = std::filesystem;

__extension__ typedef unsigned __int128 Wide;

// The canvas every frame is put on before ffmpeg enlarges its lines.
constexpr int kCanvasWidth = 4 * pc::Frame::kGraphicsWidth;
constexpr int kCanvasHeight = pc::Frame::kHeight;
constexpr size_t kCanvasBytes = size_t{kCanvasWidth} * kCanvasHeight * 3;
// Frames that may wait for ffmpeg before the machine is held up (about half
// a second of the show).
constexpr size_t kQueueFrames = 36;

// Starts `args` (args[0] looked up on PATH) in a process group of its own,
// with standard input from `input_fd` (or /dev/null when it is -1), standard
// output to /dev/null and standard error shared with this program. Returns
// 0 or the error number of the failed start.
int SpawnProgram(const std::vector<std::string>& args, int input_fd, pid_t& pid) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Its own process group: a Ctrl+C at the terminal reaches this program,
  // which then ends the encoder itself.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return result;
}

// How a child ended.
struct ChildEnd {
  bool stopped = false;  // the run was stopped meanwhile; the child was killed
  bool exited = false;
  int code = 0;  // exit status, when exited
  int signal_number = 0;
};

ChildEnd Reap(pid_t pid, int status) {
  (void)pid;
  ChildEnd end;
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal_number = WTERMSIG(status);
  }
  return end;
}

// Waits for a child. When `stoppable`, a stop request (a signal to this
// program) ends the wait: the child's process group is killed and reaped;
// likewise once `limit` has passed.
ChildEnd WaitChild(pid_t pid, bool stoppable,
                   std::chrono::milliseconds limit = std::chrono::milliseconds::max()) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &status, stoppable ? WNOHANG : 0);
    if (got == pid) return Reap(pid, status);
    if (got < 0 && errno != EINTR) return {};
    if (!stoppable) continue;
    if (limit != std::chrono::milliseconds::max() &&
        std::chrono::steady_clock::now() - start > limit) {
      kill(-pid, SIGKILL);
      continue;  // reaped on the next round
    }
    if (StopSignals::signal_number() != 0) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ChildEnd end;
      end.stopped = true;
      return end;
    }
    pollfd wake{StopSignals::wake_fd(), POLLIN, 0};
    poll(&wake, 1, 20);
  }
}

// Why ffmpeg may have failed to write `files` in `folder`, as far as this
// side can tell: one of them stands at the file size limit that ffmpeg
// inherits (EFBIG), or the folder's filesystem has (next to) no room left
// (ENOSPC). 0 when neither shows.
int WriteFailureCause(const std::vector<std::string>& files, const std::string& folder) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    for (const std::string& file : files) {
      struct stat st {};
      // A write that would pass the limit is cut short at it.
      if (stat(file.c_str(), &st) == 0 && static_cast<rlim_t>(st.st_size) >= limit.rlim_cur) {
        return EFBIG;
      }
    }
  }
  struct statvfs room {};
  if (statvfs(folder.c_str(), &room) == 0) {
    // Blocks kept for the administrator are room for one.
    const uint64_t blocks = geteuid() == 0 ? room.f_bfree : room.f_bavail;
    constexpr uint64_t kFullBelowBytes = uint64_t{1} << 20;  // less than ffmpeg's next writes
    if (blocks * room.f_frsize < kFullBelowBytes) return ENOSPC;
  }
  return 0;
}

std::string StartError(const std::string& program, int error_number) {
  if (error_number == ENOENT) {
    return "the \"" + program + "\" program was not found on PATH (install ffmpeg)";
  }
  return "could not start \"" + program + "\": " + std::strerror(error_number);
}

}  // namespace

uint64_t VideoRecorder::FrameIndexAt(pc::Subticks time) {
  // time x rate / subticks per second, rounded to nearest.
  const Wide num = Wide{time} * pc::Vga::kFrameRateNum;
  const Wide den = Wide{pc::kSubticksPerSecond} * pc::Vga::kFrameRateDen;
  return static_cast<uint64_t>((num + den / 2) / den);
}

VideoRecorder::VideoRecorder(VideoSettings settings) : settings_(std::move(settings)) {}

VideoRecorder::~VideoRecorder() {
  Abort();
}

Status VideoRecorder::Start() {
  if (Status checked = CheckOutputPath(settings_.path, settings_.force); !checked) return checked;
  std::string pattern = TemporaryPattern(settings_.path, "parts");
  if (mkdtemp(pattern.data()) == nullptr) {
    return Status::Fail(
        exit_code::kCannotCreate,
        "cannot make a folder beside \"" + settings_.path + "\": " + std::strerror(errno));
  }
  parts_dir_ = pattern;
  parts_leftover_ = Leftovers::AddFolder(parts_dir_);
  video_part_ = parts_dir_ + "/video.mp4";
  sound_part_ = parts_dir_ + "/sound.wav";
  muxed_part_ = parts_dir_ + "/muxed.mp4";
  if (Status opened = sound_.Open(sound_part_); !opened) {
    Abort();
    return opened;
  }
  // A stream socket rather than a pipe: a write to an encoder that has gone
  // gives an error (MSG_NOSIGNAL), not a SIGPIPE that ends this program.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    Status failed =
        Status::Fail(exit_code::kWriteFailed,
                     std::string("cannot make a channel to ffmpeg: ") + std::strerror(errno));
    Abort();
    return failed;
  }
  const std::string size = std::to_string(kCanvasWidth) + "x" + std::to_string(kCanvasHeight);
  const std::string rate =
      std::to_string(pc::Vga::kFrameRateNum) + "/" + std::to_string(pc::Vga::kFrameRateDen);
  // Nearest-neighbour enlargement keeps the pixels sharp; the conversion to
  // 4:2:0 uses the HD colour matrix that players assume for this size.
  const std::string filter = "scale=" + std::to_string(settings_.width) + ":" +
                             std::to_string(settings_.height) +
                             ":flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p";
  const std::vector<std::string> args = {settings_.ffmpeg,
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-f",
                                         "rawvideo",
                                         "-pix_fmt",
                                         "rgb24",
                                         "-video_size",
                                         size,
                                         "-framerate",
                                         rate,
                                         "-i",
                                         "pipe:0",
                                         "-vf",
                                         filter,
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         settings_.preset,
                                         "-threads",
                                         "8",
                                         "-crf",
                                         std::to_string(settings_.crf),
                                         "-colorspace",
                                         "bt709",
                                         "-color_primaries",
                                         "bt709",
                                         "-color_trc",
                                         "bt709",
                                         "-color_range",
                                         "tv",
                                         "-f",
                                         "mp4",
                                         "-y",
                                         video_part_};
  const int result = SpawnProgram(args, fds[0], encoder_);
  close(fds[0]);
  if (result == 0) encoder_leftover_ = Leftovers::AddProcessGroup(encoder_);
  if (result != 0) {
    close(fds[1]);
    encoder_ = -1;
    Abort();
    return Status::Fail(exit_code::kToolMissing, StartError(settings_.ffmpeg, result));
  }
  pipe_fd_ = fds[1];
  started_ = true;
  writer_ = std::jthread([this] { WriterLoop(); });
  return {};
}

void VideoRecorder::WriterLoop() {
  for (;;) {
    Picture frame;
    bool ok = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      frame = std::move(queue_.front());
      queue_.pop_front();
      ok = !broken_;
      changed_.notify_all();
    }
    const uint8_t* data = frame->data();
    size_t left = frame->size();
    while (ok && left > 0) {
      const ssize_t n = send(pipe_fd_, data, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      data += n;
      left -= static_cast<size_t>(n);
    }
    // Let go of the picture under the lock: a canvas is painted anew only
    // once nothing else holds it (NewCanvas).
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) broken_ = true;
    frame.reset();
    changed_.notify_all();
  }
}

std::shared_ptr<std::vector<uint8_t>> VideoRecorder::NewCanvas() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& canvas : canvases_) {
    if (canvas.use_count() == 1) return canvas;
  }
  canvases_.push_back(std::make_shared<std::vector<uint8_t>>(kCanvasBytes));
  return canvases_.back();
}

VideoRecorder::Picture VideoRecorder::Paint(const pc::Frame& frame) {
  const std::shared_ptr<std::vector<uint8_t>> picture = NewCanvas();
  std::vector<uint8_t>& canvas = *picture;
  if (frame.width == pc::Frame::kGraphicsWidth && frame.height == kCanvasHeight) {
    // Every pixel four times, exactly; a line like the one above it (the
    // pixel rows of mode 13h span two or more) is copied whole.
    constexpr size_t kInLine = size_t{pc::Frame::kGraphicsWidth} * 3;
    constexpr size_t kOutLine = size_t{kCanvasWidth} * 3;
    for (int line = 0; line < kCanvasHeight; ++line) {
      const uint8_t* in = frame.rgb.data() + size_t(line) * kInLine;
      uint8_t* out = canvas.data() + size_t(line) * kOutLine;
      if (line > 0 && std::memcmp(in, in - kInLine, kInLine) == 0) {
        std::memcpy(out, out - kOutLine, kOutLine);
        continue;
      }
      for (int x = 0; x < pc::Frame::kGraphicsWidth; ++x, in += 3) {
        for (int copy = 0; copy < 4; ++copy, out += 3) {
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
        }
      }
    }
    return picture;
  }
  if (text_scaler_.source_width() != frame.width || text_scaler_.source_height() != frame.height) {
    text_scaler_.Configure(frame.width, frame.height, kCanvasWidth, kCanvasHeight);
  }
  text_scaler_.ScaleToRgb(frame.rgb.data(), canvas.data());
  return picture;
}

void VideoRecorder::Queue(const Picture& picture) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An encoder that takes no frame for a long while is taken for stuck, so
  // the run is never held up for good.
  if (!changed_.wait_for(lock, settings_.stall_limit,
                         [this] { return broken_ || queue_.size() < kQueueFrames; })) {
    broken_ = true;
    stalled_ = true;
  }
  if (broken_) return;
  queue_.push_back(picture);
  changed_.notify_all();
}

void VideoRecorder::OnFrame(const pc::Frame& frame) {
  if (!started_ || frame.rgb.size() != frame.bytes() || frame.rgb.empty()) return;
  sound_.SyncTo(frame.time);
  if (on_failure_) {
    bool broken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      broken = broken_;
    }
    if (broken || !sound_.ok()) {
      auto handler = std::move(on_failure_);
      on_failure_ = nullptr;
      Status failure = sound_.failure();
      if (broken) {
        // An encoder that stopped reading has ended, or soon will: its own
        // end says why.
        failure = WaitEncoder(encoder_, encoder_leftover_, "encoding the picture",
                              std::chrono::milliseconds(1000));
        if (failure.ok()) {
          failure = Status::Fail(exit_code::kToolFailed, "ffmpeg stopped taking the picture");
        }
      }
      handler(NamedWriteFailure(std::move(failure)));
    }
  }
  const uint64_t index = FrameIndexAt(frame.time);
  if (index < next_index_) return;  // this display period has its picture
  // A picture like the last one (a held screen) is on a canvas already.
  const bool same = previous_ && frame.rgb == last_picture_;
  const Picture picture = same ? previous_ : Paint(frame);
  if (!same) last_picture_ = frame.rgb;
  // Periods without a scan-out keep showing the picture before them (the
  // first ones this one).
  while (next_index_ < index) {
    Queue(previous_ ? previous_ : picture);
    ++next_index_;
  }
  Queue(picture);
  ++next_index_;
  previous_ = picture;
}

void VideoRecorder::StopWriter() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    writer_.join();
  }
  if (pipe_fd_ >= 0) {
    close(pipe_fd_);
    pipe_fd_ = -1;
  }
}

Status VideoRecorder::WaitEncoder(pid_t& pid, int& leftover, const char* what,
                                  std::chrono::milliseconds limit) {
  const ChildEnd end = WaitChild(pid, true, limit);
  pid = -1;
  Leftovers::Forget(leftover);
  leftover = -1;
  if (end.stopped) {
    return Status::Fail(StopSignals::exit_code(), std::string("stopped while ") + what);
  }
  if (end.exited && end.code == 0) return {};
  std::string how;
  if (end.exited) {
    how = "exit status " + std::to_string(end.code);
  } else if (end.signal_number != 0) {
    const char* name = sigabbrev_np(end.signal_number);
    how = "ended by signal " + std::to_string(end.signal_number) +
          (name ? std::string(", SIG") + name : std::string());
  } else {
    how = "ended in an unknown way";
  }
  return Status::Fail(exit_code::kToolFailed,
                      std::string("ffmpeg failed while ") + what + " (" + how + ")");
}

Status VideoRecorder::Complete(const pc::Frame& last_frame) {
  if (!started_) return Status::Fail(exit_code::kToolFailed, "the video was not started");
  // The picture the run ended with fills the video up to the end.
  const uint64_t end_index = FrameIndexAt(last_frame.time);
  Picture tail = previous_;
  if (!last_frame.rgb.empty() && last_frame.rgb.size() == last_frame.bytes()) {
    tail = Paint(last_frame);
  } else if (!tail) {
    tail = NewCanvas();  // black
  }
  while (next_index_ < std::max<uint64_t>(end_index, 1)) {
    Queue(tail);
    ++next_index_;
  }
  {
    // A stuck encoder would never end, nor let the writer's last send return.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stalled_) kill(-encoder_, SIGKILL);
  }
  StopWriter();  // the writer has ended: broken_ and stalled_ are ours alone now
  Status status = WaitEncoder(encoder_, encoder_leftover_, "encoding the picture");
  if (stalled_) {
    status =
        Status::Fail(exit_code::kToolFailed,
                     "ffmpeg stopped taking frames without ending; the recording was given up");
  } else if (status.ok() && broken_) {
    status = Status::Fail(exit_code::kToolFailed, "ffmpeg stopped taking the picture");
  }
  // The sound track is ours: when writing it failed too (a full disk, the
  // size limit), that names the cause better than the encoder's end.
  Status sound = sound_.Finish(last_frame.time);
  if (!sound.ok() && (status.ok() || status.code() == exit_code::kToolFailed)) status = sound;
  if (status.ok()) status = Mux();
  status = NamedWriteFailure(std::move(status));
  if (!status.ok()) Abort();
  return status;
}

Status VideoRecorder::NamedWriteFailure(Status status) const {
  // The sound track's own failure names the hidden file it was written to.
  const bool sound_track = status.code() == exit_code::kWriteFailed && !sound_.ok();
  if (status.code() != exit_code::kToolFailed && !sound_track) return status;
  const int cause = WriteFailureCause({video_part_, sound_part_, muxed_part_}, parts_dir_);
  if (cause == 0) return status;
  return Status::Fail(
      exit_code::kWriteFailed,
      "writing \"" + settings_.path + "\" failed: " + std::strerror(cause) +
          (sound_track ? std::string(" (its sound track)") : "; " + status.message()));
}

Status VideoRecorder::Commit() {
  if (!started_) return Status::Fail(exit_code::kToolFailed, "the video was not made");
  // Into place: never over a file that appeared meanwhile unless forced.
  Status status = PlaceFile(muxed_part_, settings_.path, settings_.force);
  Abort();  // removes the pieces
  return status;
}

Status VideoRecorder::Mux() {
  const std::vector<std::string> args = {
      settings_.ffmpeg, "-hide_banner", "-loglevel",  "error", "-nostdin", "-i",
      video_part_,      "-i",           sound_part_,  "-map",  "0:v:0",    "-map",
      "1:a:0",          "-c:v",         "copy",       "-c:a",  "aac",      "-b:a",
      "192k",           "-movflags",    "+faststart", "-f",    "mp4",      "-y",
      muxed_part_};
  pid_t muxer = -1;
  if (const int result = SpawnProgram(args, -1, muxer); result != 0) {
    return Status::Fail(exit_code::kToolMissing, StartError(settings_.ffmpeg, result));
  }
  int leftover = Leftovers::AddProcessGroup(muxer);
  return WaitEncoder(muxer, leftover, "putting picture and sound together");
}

void VideoRecorder::Abort() {
  if (encoder_ > 0) {
    // The encoder goes first, so a write to its pipe cannot hold the
    // writer up; what it made is thrown away.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      broken_ = true;
      queue_.clear();
      changed_.notify_all();
    }
    kill(-encoder_, SIGKILL);
    StopWriter();
    WaitChild(encoder_, false);
    encoder_ = -1;
    Leftovers::Forget(encoder_leftover_);
    encoder_leftover_ = -1;
  }
  StopWriter();
  sound_.Abort();
  if (!parts_dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(parts_dir_, ignored);
    parts_dir_.clear();
    Leftovers::Forget(parts_leftover_);
    parts_leftover_ = -1;
  }
  started_ = false;
}

}  // namespace host
