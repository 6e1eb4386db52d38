#include "host/live/live_run.h"

#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "host/common/fd_streams.h"
#include "host/common/leftovers.h"
#include "host/common/output_file.h"
#include "host/common/run_setup.h"
#include "host/common/silence_watch.h"
#include "host/common/stop.h"
#include "host/live/audio_device.h"
#include "host/live/key_codes.h"
#include "host/live/live_frames.h"
#include "host/live/live_session.h"
#include "host/live/window.h"
#include "host/live/x11_errors.h"
#include "host/media/live_audio.h"
#include "host/record/captures.h"
#include "host/record/contact_sheet.h"
#include "host/record/recorder.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kAudioBufferFrames = 512;
constexpr double kRequestedAudioRateHz = 48000;
// The longest the window waits for an event before it looks at the frames.
constexpr int kEventWaitMs = 10;
// The most characters one paste types (about a screenful of lines).
constexpr size_t kPasteCharacters = 4096;
// How long the last sound may take to play out after the show's own end,
// beyond the lead, and how long the fade after a stop may take.
constexpr double kPlayOutExtra_s = 0.1;
constexpr auto kFadeOutLimit = std::chrono::milliseconds(40);

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// SDL for the length of a run.
struct SdlScope {
  SdlScope() = default;
  SdlScope(const SdlScope&) = delete;
  SdlScope& operator=(const SdlScope&) = delete;
  ~SdlScope() { SDL_Quit(); }
};

// The audio device and the stream that feeds it. Without a device the run
// is silent (and paced by the wall clock).
class LiveSound {
 public:
  LiveSound() = default;
  LiveSound(const LiveSound&) = delete;
  LiveSound& operator=(const LiveSound&) = delete;
  ~LiveSound() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
  }

  // Opens the device (the one --audio-device names, else the default), or
  // says in one line why there is none. A name no device has is refused.
  Status Open(const Options& options, std::ostream& messages) {
    if (options.no_sound || options.fast) return {};
    QuietAlsa();
    const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    const std::string& name = options.audio_device;
    if (!name.empty()) {
      const std::vector<std::string> names =
          started ? AudioDeviceNames() : std::vector<std::string>{};
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        return Status::Fail(exit_code::kUsage, "--audio-device: no audio device is named \"" +
                                                   name + "\" (see --audio-device list)");
      }
      device_name_ = name;
    }
    if (started) {
      SDL_AudioSpec want{};
      want.freq = int(kRequestedAudioRateHz);
      want.format = AUDIO_F32SYS;
      want.channels = 2;
      want.samples = kAudioBufferFrames;
      want.callback = &LiveSound::Callback;
      want.userdata = this;
      device_ = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have_,
                                    SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    }
    if (device_ == 0) {
      messages << "poemshow: no audio device (" << SDL_GetError()
               << "); running silent, paced by the wall clock\n";
      return {};
    }
    driver_ = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
    audio_ = std::make_unique<LiveAudio>(double(have_.freq), options.latency_ms / 1000.0,
                                         size_t(have_.samples));
    stream_.store(audio_.get(), std::memory_order_release);
    return {};
  }

  LiveAudio* audio() { return audio_.get(); }
  const std::string& driver() const { return driver_; }
  const std::string& device_name() const { return device_name_; }
  // The level the device plays at (the window's keys); not what is recorded.
  DeviceVolume& volume() { return volume_; }
  int buffer_frames() const { return have_.samples; }
  void Resume() {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }
  void Pause() {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
  }

  // After the run: the show's last sound plays out when it ended by itself
  // (`end_time`); after a stop it fades at once.
  void PlayOut(bool stopped, pc::Subticks end_time) {
    if (!audio_) return;
    if (!stopped) {
      audio_->Finish(end_time);
      const auto limit = SteadyClock::now() +
                         std::chrono::duration<double>(audio_->lead_seconds() + kPlayOutExtra_s);
      while (audio_->ring_fill_frames() > 0 && SteadyClock::now() < limit &&
             StopSignals::signal_number() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      audio_->BeginFadeOut();
    }
    const auto limit = SteadyClock::now() + kFadeOutLimit;
    while (!audio_->faded_out() && SteadyClock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  static void Callback(void* user, Uint8* stream, int length) {
    LiveSound& sound = *static_cast<LiveSound*>(user);
    LiveAudio* audio = sound.stream_.load(std::memory_order_acquire);
    if (!audio) {
      std::memset(stream, 0, size_t(length));
      return;
    }
    float* frames = reinterpret_cast<float*>(stream);
    const size_t count = size_t(length) / (2 * sizeof(float));
    audio->Consume(frames, count);
    sound.volume_.Apply(frames, count);
  }

  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec have_{};
  std::string driver_;
  std::string device_name_;  // the one asked for, or "" for the default
  DeviceVolume volume_;
  std::unique_ptr<LiveAudio> audio_;
  // What the device's callback reads: set once the device's rate is known.
  std::atomic<LiveAudio*> stream_{nullptr};
};

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Where the window was to open, as a user would say it: on the display the
// environment names, or with the driver chosen for SDL.
std::string WhereTheWindowGoes() {
  if (const char* chosen = std::getenv("SDL_VIDEODRIVER"); chosen && *chosen) {
    return std::string("with SDL_VIDEODRIVER=") + chosen;
  }
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) return std::string("on ") + w;
  if (const char* x = std::getenv("DISPLAY"); x && *x) return std::string("on ") + x;
  return "on this computer";
}

// Why SDL could not open the display: for X, whether a server answers at
// all (SDL only says that the driver is not available).
std::string WhyNoDisplay(const std::string& sdl_error) {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((w && *w) || !x || !*x) return sdl_error;
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return sdl_error;
  using Open = void* (*)(const char*);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
  auto close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
  std::string why = sdl_error;
  if (open && close) {
    if (void* display = open(x)) {
      close(display);
    } else {
      why = "no X server answers there";
    }
  }
  dlclose(x11);
  return why;
}

bool WantsRecording(const Options& o) {
  return !o.screenshots.empty() || !o.frames_dir.empty() || !o.wav_path.empty();
}

// One live run: the window on this thread, the machine on its own.
class LiveRun {
 public:
  LiveRun(const Options& options, std::ostream& messages)
      : options_(options),
        messages_(messages),
        captures_(options),
        keys_(options.keys_by_position) {}

  // Opens SDL and the window; false (with `notice` saying why) when no
  // window can be had.
  bool OpenWindow(std::string& notice);
  // Checks and starts what the run writes; a failure's exit code, or 0.
  int StartOutputs(pc::MachineConfig config);
  // Runs `program` until it ends or the run is stopped; returns its exit
  // code, or the stop's.
  int Run(const std::function<void()>& program);
  // Completes (or, after a signal, drops) the recordings; prints the
  // timeline and the figures asked for. Returns the run's exit code.
  int Finish(int code);
  // After a run that ended by itself (the show's end, or an error): the
  // machine's last screen (DOS's prompt, or the report and the prompt)
  // stays until a key, the window's close or a signal. Not where nobody can
  // see the window (SDL's invisible drivers).
  void HoldTheLastScreen();

 private:
  void WireMachine();
  void HandleEvent(const SDL_Event& event);
  void ShowDueFrame();
  void SaveScreenshotNow();
  void TogglePause();
  // Types the clipboard's text on the machine's keyboard.
  void Paste();
  // A volume key (see VolumeKey) for the device's level.
  void ChangeVolume(int key);
  // The title: the pause, the mute or the volume.
  void UpdateTitle();
  void RequestStop(int code);
  void OnDisplayLost();
  void ReportFigures();
  pc::Frame LastFrame() const;
  int Fail(const Status& status) {
    messages_ << "poemshow: " << status.message() << "\n";
    return status.code();
  }

  const Options& options_;
  std::ostream& messages_;
  std::unique_ptr<SdlScope> sdl_;
  Window window_;
  Uint32 wake_event_ = 0;
  LiveSound sound_;
  // The machine's console on this terminal.
  FdInputBuffer console_in_buffer_{STDIN_FILENO};
  std::istream console_in_{&console_in_buffer_};
  FdOutputBuffer console_out_buffer_{STDOUT_FILENO};
  std::ostream console_out_{&console_out_buffer_};
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<SilenceWatch> silence_;
  std::unique_ptr<Recorder> recorder_;
  Captures captures_;
  FrameMailbox mailbox_;
  std::unique_ptr<LiveSession> session_;
  SinkFan fan_;
  std::atomic<bool> waiting_for_input_{false};
  std::atomic<bool> cpu_done_{false};
  std::thread::id window_thread_;
  bool stopping_ = false;
  bool stopped_at_prompt_ = false;
  bool paused_ = false;
  std::vector<uint8_t> shown_;  // the picture under the pause's overlay
  std::mutex messages_mutex_;
  std::vector<std::jthread> screenshots_;  // F12's, being saved
  SteadyClock::time_point started_;
  bool redraw_ = true;
  uint64_t presents_ = 0;
  std::vector<uint8_t> incoming_;
  KeyTranslator keys_;
};

bool LiveRun::OpenWindow(std::string& notice) {
  // SDL's own signal handlers would turn Ctrl+C into a quit event; ours
  // give each signal its exit code.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Only the displays the environment names, so that SDL does not settle
  // quietly for its invisible drivers; a driver the user chose is taken as
  // it is.
  const std::string where = WhereTheWindowGoes();
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (!chosen || !*chosen) {
    std::string drivers;
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) drivers = "wayland";
    if (const char* x = std::getenv("DISPLAY"); x && *x)
      drivers += drivers.empty() ? "x11" : ",x11";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  // Before SDL opens the display, so that SDL passes the X server's
  // refusals on to our handler instead of Xlib's, which ends the process.
  WatchXErrors();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    notice = "cannot open a window " + where + " (" + WhyNoDisplay(SDL_GetError()) +
             "); running headless";
    return false;
  }
  sdl_ = std::make_unique<SdlScope>();
  std::string error;
  WindowSettings settings;
  settings.width = options_.window_width;
  settings.height = options_.window_height;
  settings.fullscreen = options_.fullscreen;
  if (!window_.Open(settings, error)) {
    notice = "cannot open a window " + where + " (" + error + "); running headless";
    return false;
  }
  if (!window_.size_note().empty()) messages_ << "poemshow: " << window_.size_note() << "\n";
  wake_event_ = SDL_RegisterEvents(1);
  incoming_.resize(window_.picture().size());
  return true;
}

int LiveRun::StartOutputs(pc::MachineConfig config) {
  if (Status opened = sound_.Open(options_, messages_); !opened) return Fail(opened);

  // The machine, typed into from the window's keys and from this
  // terminal's standard input; its console text mirrored to standard output.
  config.console_in = &console_in_;
  config.console_out = &console_out_;
  config.console_fd = STDIN_FILENO;
  // A person types in a window one can see; in one nobody sees (SDL's
  // dummy driver) the end of standard input is the end of the input, as
  // headless.
  config.live_keyboard = window_.visible();
  machine_ = std::make_unique<pc::Machine>(config);
  silence_ = std::make_unique<SilenceWatch>(config, messages_);
  machine_->timeline().SetObserver(
      [this](pc::Subticks, const pc::TimelineEvent& event) { silence_->OnEvent(event); });

  if (WantsRecording(options_)) {
    RecorderSettings settings;
    settings.paced = false;  // the live run paces itself
    settings.screenshots = options_.screenshots;
    settings.frames_dir = options_.frames_dir;
    settings.wav_path = options_.wav_path;
    settings.force = options_.force;
    pc::Machine& machine = *machine_;
    recorder_ = std::make_unique<Recorder>(settings, [&machine] { return machine.pit_divisor(); });
    if (Status started = recorder_->Start(); !started) return Fail(started);
  }
  if (Status started = captures_.Start(); !started) return Fail(started);
  WireMachine();
  return 0;
}

void LiveRun::WireMachine() {
  const Uint32 wake_event = wake_event_;
  auto wake_window = [wake_event] {
    SDL_Event event{};
    event.type = wake_event;
    SDL_PushEvent(&event);
  };
  session_ = std::make_unique<LiveSession>(sound_.audio(), mailbox_, !options_.fast, wake_window);
  // The window's session first (it paces the run), then the recordings.
  fan_.Add(session_.get(), session_.get());
  fan_.Add(recorder_.get(), recorder_.get());
  captures_.AddTo(fan_);
  machine_->SetFrameSink(&fan_);
  machine_->SetAudioSink(&fan_);
  machine_->SetInputWaitObserver([this](bool waiting) {
    waiting_for_input_.store(waiting);
    session_->SetWaitingForInput(waiting);
  });
}

int LiveRun::Run(const std::function<void()>& program) {
  started_ = SteadyClock::now();
  window_thread_ = std::this_thread::get_id();
  WatchDisplayLoss([this] { OnDisplayLost(); });
  sound_.Resume();
  int code = 0;
  std::exception_ptr failure;
  {
    // A signal reaches the machine at once and wakes the window, which
    // then stops the rest of the run.
    const Uint32 wake_event = wake_event_;
    MachineStopper stopper(*machine_, [wake_event](int) {
      SDL_Event event{};
      event.type = wake_event;
      SDL_PushEvent(&event);
    });
    std::jthread cpu([&] {
      try {
        code = machine_->Run(program);
      } catch (...) {
        failure = std::current_exception();
      }
      cpu_done_.store(true, std::memory_order_release);
      SDL_Event event{};
      event.type = wake_event_;
      SDL_PushEvent(&event);
    });
    while (!cpu_done_.load(std::memory_order_acquire)) {
      const int timeout_ms = EventWaitMs(mailbox_.next_due(), SteadyClock::now(), kEventWaitMs);
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, timeout_ms)) {
        do {
          HandleEvent(event);
        } while (SDL_PollEvent(&event));
      }
      // A key whose text did not come with it made none: it goes by place.
      std::vector<uint8_t> settled;
      keys_.Settle(SDL_GetTicks(), settled);
      machine_->keys().Send(settled);
      if (const int stop_code = StopSignals::exit_code()) RequestStop(stop_code);
      // Another client destroyed the window: the user's way of closing it.
      if (XWindowGone()) RequestStop(exit_code::kClosed);
      ShowDueFrame();
    }
  }
  // A stop that came while the menu waited leaves the terminal's cursor
  // behind the prompt: end that line (the machine's thread has ended).
  if (stopped_at_prompt_ && isatty(STDOUT_FILENO)) console_out_ << std::endl;
  sound_.PlayOut(stopping_, machine_->now_subticks());
  sound_.Pause();
  machine_->SetFrameSink(nullptr);
  machine_->SetAudioSink(nullptr);
  if (failure) std::rethrow_exception(failure);
  return code;
}

// Keys that only change others: pressed alone, they end no hold.
bool IsModifier(SDL_Scancode key) {
  return (key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI) || key == SDL_SCANCODE_MODE;
}

// Ctrl+Shift+V or Shift+Insert: the clipboard's text is typed. The
// machine's BIOS gives the same key for Ctrl+Shift+V as for Ctrl+V, and for
// Shift with the grey Insert as for Insert alone: taking them leaves the
// machine every key it tells apart.
bool IsPasteKey(const SDL_Keysym& key) {
  const bool ctrl = (key.mod & KMOD_CTRL) != 0;
  const bool shift = (key.mod & KMOD_SHIFT) != 0;
  const bool alt = (key.mod & KMOD_ALT) != 0;
  return (key.sym == SDLK_v && ctrl && shift && !alt) ||
         (key.scancode == SDL_SCANCODE_INSERT && shift && !ctrl && !alt);
}

// The volume keys: +1 louder, -1 softer, 2 mute (again: sound), 0 none.
// The keyboard's own volume keys always (the machine's keyboard has none);
// + (also =, the key it is on), - and M while the machine waits for no key
// (when it waits, they are typed).
int VolumeKey(const SDL_Keysym& key, bool machine_waits) {
  switch (key.sym) {
    case SDLK_VOLUMEUP:
      return 1;
    case SDLK_VOLUMEDOWN:
      return -1;
    case SDLK_MUTE:
    case SDLK_AUDIOMUTE:
      return 2;
    default:
      break;
  }
  if (machine_waits || (key.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI))) return 0;
  switch (key.sym) {
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS:
      return 1;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      return -1;
    case SDLK_m:
      return 2;
    default:
      return 0;
  }
}

bool IsFullscreenKey(const SDL_Keysym& key) {
  return key.sym == SDLK_F11 ||
         ((key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) && (key.mod & KMOD_ALT));
}

void LiveRun::HoldTheLastScreen() {
  if (stopping_ || XWindowGone() || !window_.visible()) return;
  const pc::Frame last = LastFrame();
  window_.picture() = last.rgb;
  window_.Upload(last.width, last.height);
  window_.SetTitle("poemshow (ended: a key or closing the window exits)");
  window_.Invalidate();
  window_.Draw();
  for (;;) {
    SDL_Event event;
    if (!SDL_WaitEventTimeout(&event, kEventWaitMs)) {
      if (StopSignals::exit_code() != 0 || XWindowGone()) return;
      continue;
    }
    switch (event.type) {
      case SDL_QUIT:
        return;
      case SDL_KEYDOWN:
        if (event.key.repeat || IsModifier(event.key.keysym.scancode)) break;
        // The window's own keys keep their meaning; any other ends the hold.
        if (IsFullscreenKey(event.key.keysym)) {
          window_.ToggleFullscreen();
        } else if (event.key.keysym.sym == SDLK_F12) {
          SaveScreenshotNow();
        } else {
          return;
        }
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) return;
        window_.Invalidate();
        window_.Draw();
        break;
      default:
        break;
    }
  }
}

void LiveRun::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      RequestStop(exit_code::kClosed);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) RequestStop(exit_code::kClosed);
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        window_.Invalidate();
        redraw_ = true;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // The window's own keys; every other key is the machine's, pressed
      // and let go (held down, its presses repeat as a keyboard's do).
      const SDL_Keycode key = event.key.keysym.sym;
      const bool down = event.type == SDL_KEYDOWN;
      const bool fullscreen = IsFullscreenKey(event.key.keysym);
      if (key == SDLK_ESCAPE) {
        if (down) RequestStop(exit_code::kClosed);
      } else if (fullscreen) {
        if (down && !event.key.repeat) window_.ToggleFullscreen();
      } else if (key == SDLK_F12) {
        if (down && !event.key.repeat) SaveScreenshotNow();
      } else if (down && (key == SDLK_PAUSE ||
                          (key == SDLK_p && (paused_ || !waiting_for_input_.load())))) {
        // P pauses too, unless the machine waits for a key: then it is typed
        // (its release always reaches the machine, so that none stays held).
        if (!event.key.repeat) TogglePause();
      } else if (key == SDLK_PAUSE) {
        // The window's key, let go.
      } else if (down && VolumeKey(event.key.keysym, waiting_for_input_.load()) != 0) {
        ChangeVolume(VolumeKey(event.key.keysym, waiting_for_input_.load()));
      } else if (down && IsPasteKey(event.key.keysym)) {
        keys_.Swallow(event.key.keysym.scancode);
        if (!event.key.repeat && !paused_) Paste();
      } else if (!paused_ || !down) {
        // Paused, the machine takes no new presses (a key let go still
        // reaches it, so that none stays held).
        std::vector<uint8_t> codes;
        keys_.OnKey(event.key, codes);
        machine_->keys().Send(codes);
      }
      break;
    }
    case SDL_TEXTINPUT:
      if (!paused_) {
        std::vector<uint8_t> codes;
        keys_.OnText(event.text.text, codes);
        machine_->keys().Send(codes);
      }
      break;
    case SDL_RENDER_TARGETS_RESET:
      window_.TargetsLost();
      redraw_ = true;
      break;
    case SDL_RENDER_DEVICE_RESET:
      window_.Recreate();
      redraw_ = true;
      break;
    default:
      break;
  }
}

void LiveRun::Paste() {
  char* text = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr;
  if (!text) return;
  std::vector<uint8_t> codes;
  const KeyTranslator::Typed typed = keys_.TypeText(text, kPasteCharacters, codes);
  SDL_free(text);
  machine_->keys().Send(codes);
  std::lock_guard<std::mutex> lock(messages_mutex_);
  if (typed.without_key > 0) {
    messages_ << "poemshow: the paste left out " << typed.without_key
              << " characters that the machine's US keyboard has no keys for\n";
  }
  if (typed.beyond > 0) {
    messages_ << "poemshow: the paste typed the first " << kPasteCharacters
              << " characters and left out the " << typed.beyond << " after them\n";
  }
}

void LiveRun::ChangeVolume(int key) {
  DeviceVolume& volume = sound_.volume();
  if (key == 2) {
    volume.ToggleMute();
  } else if (key > 0) {
    volume.Louder();
  } else {
    volume.Softer();
  }
  UpdateTitle();
}

void LiveRun::UpdateTitle() {
  const DeviceVolume& volume = sound_.volume();
  std::string title = "poemshow";
  if (paused_) {
    title += " (paused: P or Pause goes on)";
  } else if (volume.muted()) {
    title += " (muted)";
  } else if (volume.percent() != 100) {
    title += " (volume " + std::to_string(volume.percent()) + " %)";
  }
  window_.SetTitle(title);
}

void LiveRun::TogglePause() {
  if (stopping_) return;
  paused_ = !paused_;
  session_->SetPaused(paused_);
  UpdateTitle();
  const int width = window_.picture_width();
  const int height = window_.picture_height();
  if (paused_) {
    // The picture as it stands, dimmed, with the word on it.
    shown_ = window_.picture();
    std::vector<uint8_t>& picture = window_.picture();
    for (uint8_t& c : picture) c = static_cast<uint8_t>(c / 3);
    const uint8_t white[3] = {255, 255, 255};
    const std::string text = "PAUSED";
    constexpr int kScale = 4;
    const int text_w = int(text.size()) * 6 * kScale;
    DrawLabel(picture, width, height, (width - text_w) / 2, height / 2 - 4 * kScale, text, kScale,
              white);
  } else {
    window_.picture() = shown_;
  }
  window_.Upload(width, height);
  redraw_ = true;
}

void LiveRun::ShowDueFrame() {
  uint64_t number = 0;
  if (paused_) {
    if (redraw_) {
      window_.Draw();
      redraw_ = false;
    }
    return;
  }
  int width = 0;
  int height = 0;
  if (mailbox_.TakeDue(SteadyClock::now(), incoming_, number, width, height) &&
      (incoming_ != window_.picture() || width != window_.picture_width())) {
    window_.picture().swap(incoming_);
    window_.Upload(width, height);
    redraw_ = true;
  }
  if (redraw_) {
    window_.Draw();
    ++presents_;
    redraw_ = false;
  }
}

void LiveRun::SaveScreenshotNow() {
  // Encoded on a thread of its own: the window goes on drawing meanwhile.
  std::vector<uint8_t> picture = paused_ ? shown_ : window_.picture();
  screenshots_.emplace_back([this, picture = std::move(picture), width = window_.picture_width(),
                             height = window_.picture_height(), when = LocalNow()] {
    std::string error;
    const std::string path = SaveScreenshot(picture, width, height, ".", when, error);
    std::lock_guard<std::mutex> lock(messages_mutex_);
    if (path.empty()) {
      messages_ << "poemshow: screenshot not saved: " << error << "\n";
    } else {
      messages_ << "poemshow: screenshot saved as " << path << "\n";
    }
  });
}

void LiveRun::RequestStop(int code) {
  if (stopping_) return;
  stopping_ = true;
  stopped_at_prompt_ = waiting_for_input_.load();
  machine_->RequestStop(code);
  session_->Interrupt();
  if (LiveAudio* audio = sound_.audio()) audio->BeginFadeOut();
}

void LiveRun::OnDisplayLost() {
  // The window is gone with its display: the run ends as after a signal,
  // with nothing of its recordings left, and the process right after this.
  messages_ << "poemshow: the connection to the display was lost; no output kept" << std::endl;
  machine_->RequestStop(exit_code::kDisplayLost);
  session_->Interrupt();
  if (recorder_) recorder_->Interrupt();
  // The encoder is killed first, and what the recordings have on disk goes:
  // a machine that waits for room in the encoder's pipe goes on, and ends.
  Leftovers::UndoAll();
  if (std::this_thread::get_id() == window_thread_) {
    // The machine's thread ends at its next event, unless the lost display
    // holds it too (its call to wake the window never returns).
    const auto limit = SteadyClock::now() + std::chrono::seconds(2);
    while (!cpu_done_.load(std::memory_order_acquire) && ThreadsHeldByDisplayLoss() == 0 &&
           SteadyClock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  sound_.Pause();
  if (cpu_done_.load(std::memory_order_acquire)) {
    // Nothing reaches the recordings any more: their own clean-up.
    if (recorder_) recorder_->Abort();
    captures_.Abort();
  }
  // Whatever a machine still running made meanwhile. The recordings
  // themselves are left alone: its thread may still be in them, and the
  // process ends now.
  Leftovers::UndoAll();
}

pc::Frame LiveRun::LastFrame() const {
  pc::Frame last;
  last.time = machine_->now_subticks();
  last.number = machine_->vga().frames();
  machine_->vga().ScanOut(last);
  return last;
}

int LiveRun::Finish(int code) {
  // A signal is an interruption and a run-time error a failed run: nothing
  // they cut short is kept. Closing the window is the user ending the show:
  // what was recorded up to there is.
  int result = code;
  if (code != 0 && code != exit_code::kClosed) {
    if (recorder_) recorder_->Abort();
    captures_.Abort();
    if (options_.HasOutputs()) {
      messages_ << "poemshow: the run ended with exit code " << code << "; no output kept\n";
    }
  } else {
    Status finished = CheckConsoleMirror(console_out_);
    if (finished) finished = FinishRecordings(recorder_.get(), captures_, LastFrame(), messages_);
    if (!finished) {
      messages_ << "poemshow: " << finished.message() << "; no output kept\n";
      result = finished.code();
    }
  }
  if (options_.timeline) messages_ << machine_->FormatTimeline();
  ReportFigures();
  return result;
}

void LiveRun::ReportFigures() {
  LiveAudio* audio = sound_.audio();
  const LiveAudioStats stats = audio ? audio->stats() : LiveAudioStats{};
  if (audio && stats.underruns > 0) {
    char line[160];
    std::snprintf(line, sizeof line, "poemshow: %llu audio underruns (%.0f ms of silence)\n",
                  static_cast<unsigned long long>(stats.underruns),
                  double(stats.underrun_frames) * 1000.0 / audio->device_rate_hz());
    messages_ << line;
  }
  if (!options_.stats) return;
  // A few lines, each of one thing.
  char line[256];
  auto put = [this, &line] { messages_ << "poemshow: stats: " << line << "\n"; };
  const double virtual_s = machine_->now_seconds();
  std::snprintf(line, sizeof line, "run: %.2f s of virtual time in %.2f s of wall time", virtual_s,
                std::chrono::duration<double>(SteadyClock::now() - started_).count());
  put();
  if (audio) {
    const std::string device =
        sound_.device_name().empty() ? "" : " (device \"" + sound_.device_name() + "\")";
    std::snprintf(line, sizeof line, "audio: %s%s, %.0f Hz, buffer %d frames, latency %u ms",
                  sound_.driver().c_str(), device.c_str(), audio->device_rate_hz(),
                  sound_.buffer_frames(), options_.latency_ms);
    put();
    std::snprintf(line, sizeof line,
                  "lead of the machine over the sound heard: max %.1f ms, mean %.1f ms",
                  stats.max_lead_s * 1000, stats.mean_lead_s * 1000);
    put();
    std::snprintf(line, sizeof line,
                  "underruns: %llu (%.0f ms of silence); frames late %llu, dropped %llu",
                  static_cast<unsigned long long>(stats.underruns),
                  double(stats.underrun_frames) * 1000.0 / audio->device_rate_hz(),
                  static_cast<unsigned long long>(stats.late_frames),
                  static_cast<unsigned long long>(stats.dropped_frames));
    put();
  } else {
    std::snprintf(line, sizeof line, "audio: none (%s)",
                  options_.fast ? "fast" : "paced by the wall clock");
    put();
  }
  std::snprintf(line, sizeof line,
                "picture: %s, %llu frames scanned out, %llu presented, %llu not shown",
                window_.renderer_name(), static_cast<unsigned long long>(mailbox_.posted()),
                static_cast<unsigned long long>(presents_),
                static_cast<unsigned long long>(mailbox_.dropped()));
  put();
}

}  // namespace

int RunLive(const Options& options, const std::string& default_dos_dir,
            const std::function<void()>& program, std::ostream& messages, std::string& notice) {
  notice.clear();
  // The same checks as a headless run, before anything is opened: a fault
  // in the inputs is told alone, ahead of any word about the window.
  std::string dos_dir;
  if (Status checked = CheckRunInputs(options, default_dos_dir, dos_dir); !checked) {
    messages << "poemshow: " << checked.message() << "\n";
    return checked.code();
  }
  pc::MachineConfig config = MachineConfigFor(options, dos_dir);
  if (Status module = UseModuleOption(options, config); !module) {
    messages << "poemshow: " << module.message() << "\n";
    return module.code();
  }
  // Without a display named, only a driver the user chose can open a window.
  if (!HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY") && !HasEnv("SDL_VIDEODRIVER")) {
    notice = "no display (DISPLAY and WAYLAND_DISPLAY are unset); running headless";
    return kLiveNoWindow;
  }
  LiveRun run(options, messages);
  if (!run.OpenWindow(notice)) return kLiveNoWindow;
  if (const int code = run.StartOutputs(std::move(config))) return code;
  const int code = run.Finish(run.Run(program));
  run.HoldTheLastScreen();
  return code;
}

}  // namespace host
