// The web page's machine: the show on the simulated PC, compiled to
// WebAssembly and run on the page's main thread. The show's code is one
// blocking sequence; at a scan-out the machine gives the browser its turn
// (Asyncify unwinds the stack and winds it up again): it rests there once it
// is the lead ahead of the sound heard, or after a stretch of work. The
// pictures go to the page's canvas, the cards' raw output to the audio
// worklet (page.js, audio_worklet.js), the page's keys to the keyboard.
//
// The page calls, in this order: web_configure (the machine's options),
// optionally web_use_module (a module of the person's own) and web_answers
// (bytes typed at the machine's pace instead of the page's keys, for
// reproducible runs), then web_run, which returns the exit code once the
// show has ended. web_keys and web_stop reach the running machine.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "driver/show.h"
#include "host/common/module_input.h"
#include "host/common/options.h"
#include "host/common/run_setup.h"
#include "host/common/status.h"
#include "host/media/sharp_scaler.h"
#include "lib/modfile/module_file.h"
#include "pc/machine.h"
#include "pc/vga.h"

// ---- the page's side (page.js) ----

// A scanned-out frame: RGB rows, `width` x `height` (valid until the call
// returns); `changed` when it differs from the one before it that the page
// was given.
EM_JS(void, js_frame,
      (const uint8_t* rgb, int width, int height, double number, double time_s, int text_mode,
       int changed),
      { Module.onFrame(rgb, width, height, number, time_s, text_mode, changed); });
// The sound since the last call: the DAC's bytes with their virtual times, the
// card's runs of stereo frames (count, rate and end time in `runs`, three
// doubles each, the frames one after the other in `stereo`), and the
// virtual time the stream is complete to.
EM_JS(void, js_sound,
      (const double* times, const uint8_t* levels, int level_count, const double* runs,
       int run_count, const int16_t* stereo, int stereo_frames, double sync_time),
      {
        Module.onSound(times, levels, level_count, runs, run_count, stereo, stereo_frames,
                       sync_time);
      });
// Milliseconds the machine, now at `time_s` of virtual time, must wait to
// be within the lead of the sound heard; 0 or less: it may go on.
EM_JS(double, js_pace_wait_ms, (double time_s), { return Module.paceWaitMs(time_s); });
// The machine waits for a key that has not been typed (true) or goes on.
EM_JS(void, js_waiting_for_key, (int waiting), { Module.onWaitingForKey(waiting); });
// The end of the run: the stream closes at `end_subticks` of virtual time.
EM_JS(void, js_finished, (double end_subticks), { Module.onFinished(end_subticks); });

namespace {

// The console's text goes nowhere: the page shows the machine's text screen.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// Longest stretch of wall time the machine runs without giving the browser
// its turn, so that the page keeps drawing and taking keys.
constexpr double kLongestSliceMs = 8.0;
// Longest single sleep: the pace is looked at again after it.
constexpr double kLongestSleepMs = 50.0;
// How far below its lead the machine rests to, at most, and as a share of
// a shorter lead.
constexpr double kRefillMs = 40.0;
constexpr double kRefillShare = 0.4;

// The pictures on their way to the page's canvas, each due when its sound
// is heard (as the live window shows them), and the view the canvas shows:
// scaled by the live window's scaler, only when the picture or the size
// changed.
class Pictures {
 public:
  // The machine's side: `frame`, kept when it differs from the one before.
  // Returns whether it did.
  bool Post(const pc::Frame& frame) {
    const Picture& newest = queue_.empty() ? shown_ : queue_.back();
    if (frame.width == newest.width && frame.height == newest.height && frame.rgb == newest.rgb) {
      return false;
    }
    if (queue_.size() >= kSlots) queue_.pop_front();  // the page fell behind
    Picture& p = queue_.emplace_back();
    p.rgb = frame.rgb;
    p.width = frame.width;
    p.height = frame.height;
    p.time_s = double(frame.time) / double(pc::kSubticksPerSecond);
    return true;
  }
  // The page's side: the view, `width` x `height`, of the newest picture due
  // by `due_s` of virtual time; null when the canvas shows it already.
  const uint32_t* Paint(int width, int height, double due_s) {
    bool fresh = false;
    while (!queue_.empty() && queue_.front().time_s <= due_s) {
      shown_ = std::move(queue_.front());
      queue_.pop_front();
      fresh = true;
    }
    if (shown_.width == 0 || width < 1 || height < 1) return nullptr;
    const bool sized = scaler_.width() == width && scaler_.height() == height &&
                       scaler_.source_width() == shown_.width &&
                       scaler_.source_height() == shown_.height;
    if (!fresh && sized && painted_) return nullptr;
    if (!sized) scaler_.Configure(shown_.width, shown_.height, width, height);
    view_.resize(size_t(width) * size_t(height));
    scaler_.Scale(shown_.rgb.data(), view_.data(), size_t(width), 0, 8, 16,
                  0xFF000000u);  // opaque
    painted_ = true;
    return view_.data();
  }
  // Pictures not yet due.
  size_t waiting() const { return queue_.size(); }

 private:
  struct Picture {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    double time_s = 0;
  };
  // Room for the lead and the audio device's latency and more, at 70 frames
  // a second.
  static constexpr size_t kSlots = 40;

  std::deque<Picture> queue_;
  Picture shown_;
  bool painted_ = false;
  host::SharpScaler scaler_;
  std::vector<uint32_t> view_;  // RGBA bytes, as the canvas takes them
};

struct PageRun {
  host::Options options;
  std::vector<uint8_t> module;  // the person's own module, or empty
  bool typed = false;           // the answers are typed from `answers`
  std::string answers;
  std::string message;  // the last refusal's reason
  pc::Machine* machine = nullptr;
  Pictures pictures;
  double longest_slice_ms = 0;
};

PageRun& Page() {
  static PageRun run;
  return run;
}

// The machine's picture, sound and pace on the page. It runs in bursts: a
// few frames at once, then it rests until the sound heard has caught up.
class PageSinks final : public pc::FrameSink, public pc::AudioSink {
 public:
  explicit PageSinks(uint32_t latency_ms)
      : refill_ms_(std::min(kRefillMs, kRefillShare * double(latency_ms))) {}

  // Asked before each retrace: whether the machine rests after this frame
  // (it is ahead, or has held the browser long enough).
  bool WantsFrame(pc::Subticks time) override {
    wait_ms_ = js_pace_wait_ms(double(time) / double(pc::kSubticksPerSecond));
    rest_ = wait_ms_ > 0 || emscripten_get_now() - slice_start_ms_ > kLongestSliceMs;
    return true;
  }
  void OnFrame(const pc::Frame& frame) override {
    const bool changed = Page().pictures.Post(frame);
    js_frame(frame.rgb.data(), frame.width, frame.height, double(frame.number),
             double(frame.time) / double(pc::kSubticksPerSecond), frame.text_mode ? 1 : 0,
             changed ? 1 : 0);
    if (rest_) Rest(frame.time);
  }
  void OnLevel8(pc::Subticks time, uint8_t level) override {
    times_.push_back(double(time));
    levels_.push_back(level);
  }
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override {
    runs_.push_back(double(frame_count));
    runs_.push_back(double(rate_hz));
    runs_.push_back(double(end_time));
    stereo_.insert(stereo_.end(), frames, frames + 2 * frame_count);
  }
  // What the cards made up to `time`, to the worklet.
  void Flush(pc::Subticks time) {
    js_sound(times_.data(), levels_.data(), int(levels_.size()), runs_.data(),
             int(runs_.size() / 3), stereo_.data(), int(stereo_.size() / 2), double(time));
    times_.clear();
    levels_.clear();
    runs_.clear();
    stereo_.clear();
  }

 private:
  // At most the lead ahead of the sound heard: once there, the sound so far
  // goes to the worklet and the machine rests until it is refill_ms below
  // the lead. Behind the sound (catching up), it still gives the browser a
  // turn now and then.
  void Rest(pc::Subticks time) {
    rest_ = false;
    Flush(time);
    const double held_ms = emscripten_get_now() - slice_start_ms_;
    if (slice_start_ms_ > 0) longest_slice_ms_ = std::max(longest_slice_ms_, held_ms);
    if (wait_ms_ <= 0) {
      emscripten_sleep(0);
    } else {
      const double time_s = double(time) / double(pc::kSubticksPerSecond);
      for (double wait_ms = wait_ms_; wait_ms > -refill_ms_; wait_ms = js_pace_wait_ms(time_s)) {
        emscripten_sleep(unsigned(std::clamp(wait_ms + refill_ms_, 1.0, kLongestSleepMs)));
      }
    }
    slice_start_ms_ = emscripten_get_now();
  }

 public:
  // The longest the machine held the browser in one go, in milliseconds.
  double longest_slice_ms() const { return longest_slice_ms_; }

 private:
  double refill_ms_;
  bool rest_ = false;
  double wait_ms_ = 0;
  double longest_slice_ms_ = 0;
  std::vector<double> times_;
  std::vector<uint8_t> levels_;
  std::vector<double> runs_;
  std::vector<int16_t> stereo_;
  double slice_start_ms_ = 0;
};

}  // namespace

extern "C" {

// The machine's options, one argument a line (as poemshow takes them).
// Returns 0, or the exit code of a refusal (web_message says why).
EMSCRIPTEN_KEEPALIVE int web_configure(const char* lines) {
  PageRun& page = Page();
  std::vector<std::string> args;
  std::istringstream in(lines ? lines : "");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) args.push_back(line);
  }
  page.options = host::Options{};
  host::Status parsed = host::ParseOptions(args, page.options);
  page.message = parsed.message();
  return parsed.code();
}

// A module of the person's own, judged as modrender judges its inputs.
// Returns 0, or the refusal's exit code (web_message says why).
EMSCRIPTEN_KEEPALIVE int web_use_module(const uint8_t* bytes, int size) {
  PageRun& page = Page();
  std::vector<uint8_t> module(bytes, bytes + std::max(size, 0));
  host::Status judged = host::JudgeModule(module);
  page.message = judged.message();
  if (judged.ok()) page.module = std::move(module);
  return judged.code();
}

// The most of a file that web_use_module needs: one byte more than any
// module can have (as modrender reads its inputs).
EMSCRIPTEN_KEEPALIVE double web_module_bytes_read() {
  return double(modfile::kLargestModuleBytes) + 1;
}

// The menu's answers typed at the machine's pace (--type-pace), as a piped
// run types them; the page's keys then go nowhere.
EMSCRIPTEN_KEEPALIVE void web_answers(const char* text) {
  Page().typed = true;
  Page().answers = text ? text : "";
}

// The longest the last run held the browser in one go, in milliseconds.
EMSCRIPTEN_KEEPALIVE double web_longest_slice_ms() {
  return Page().longest_slice_ms;
}

EMSCRIPTEN_KEEPALIVE const char* web_message() {
  return Page().message.c_str();
}

// Set 1 scan codes of keys pressed and released on the page.
EMSCRIPTEN_KEEPALIVE void web_keys(const uint8_t* codes, int count) {
  PageRun& page = Page();
  if (page.machine == nullptr || page.typed || count <= 0) return;
  page.machine->keys().Send(std::span<const uint8_t>(codes, size_t(count)));
}

// Ends the run with exit code `code` at the machine's next event.
EMSCRIPTEN_KEEPALIVE void web_stop(int code) {
  if (Page().machine != nullptr) Page().machine->RequestStop(code);
}

// The canvas's view, `width` x `height`, of the newest picture due by
// `due_s` seconds of virtual time: null when the canvas shows it already.
EMSCRIPTEN_KEEPALIVE const uint32_t* web_paint(int width, int height, double due_s) {
  return Page().pictures.Paint(width, height, due_s);
}

// Pictures not yet due.
EMSCRIPTEN_KEEPALIVE int web_pictures_waiting() {
  return int(Page().pictures.waiting());
}

// Runs the show; returns its exit code.
EMSCRIPTEN_KEEPALIVE int web_run() {
  PageRun& page = Page();
  pc::MachineConfig config = host::MachineConfigFor(page.options, "");
  if (!page.module.empty()) config.dos_files.push_back({"POEMTUNE.MOD", page.module});
  NullBuffer null_buffer;
  std::ostream console_out(&null_buffer);
  std::istringstream console_in(page.answers);
  config.console_in = &console_in;
  config.console_out = &console_out;
  config.console_fd = -1;
  config.live_keyboard = !page.typed;
  std::unique_ptr<pc::Machine> machine;
  try {
    machine = std::make_unique<pc::Machine>(config);
  } catch (const std::invalid_argument& error) {
    page.message = error.what();
    return host::exit_code::kUsage;
  }
  PageSinks sinks(page.options.latency_ms);
  machine->SetFrameSink(&sinks);
  machine->SetAudioSink(&sinks);
  machine->SetInputWaitObserver([](bool waiting) { js_waiting_for_key(waiting ? 1 : 0); });
  page.machine = machine.get();
  const int code = machine->Run([] { ShowProgram(); });
  page.machine = nullptr;
  page.longest_slice_ms = sinks.longest_slice_ms();
  machine->SetAudioSink(nullptr);
  machine->SetFrameSink(nullptr);
  js_waiting_for_key(0);
  sinks.Flush(machine->now_subticks());
  js_finished(double(machine->now_subticks()));
  // The screen as the run left it (DOS's prompt after the show).
  pc::Frame last;
  last.time = machine->now_subticks();
  last.number = machine->vga().frames();
  machine->vga().ScanOut(last);
  const bool changed = page.pictures.Post(last);
  js_frame(last.rgb.data(), last.width, last.height, double(last.number),
           double(last.time) / double(pc::kSubticksPerSecond), last.text_mode ? 1 : 0,
           changed ? 1 : 0);
  return code;
}

}  // extern "C"

// The page starts the run itself (web_run) once the person has clicked.
int main() {
  return 0;
}
