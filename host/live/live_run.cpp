#include "host/live/live_run.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <istream>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "host/common/fd_input.h"
#include "host/live/live_audio.h"
#include "host/live/live_frames.h"
#include "host/live/live_session.h"
#include "host/media/output_file.h"
#include "host/record/captures.h"
#include "host/record/headless.h"
#include "host/record/recorder.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace host {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kAudioBufferFrames = 512;
constexpr double kRequestedAudioRateHz = 48000;
// The longest the window waits for an event before it looks at signals.
constexpr int kEventWaitMs = 10;

std::atomic<int> g_live_signal{0};

void OnLiveSignal(int signal_number) {
  g_live_signal.store(signal_number);
}

// Installs the live run's signal handlers and puts the old ones back.
class SignalScope {
 public:
  SignalScope() {
    g_live_signal.store(0);
    struct sigaction action {};
    action.sa_handler = OnLiveSignal;
    // A second signal of the same kind ends the process at once.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~SignalScope() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The audio callback's way to the stream, set once the device's rate is known.
struct AudioLink {
  std::atomic<LiveAudio*> audio{nullptr};
};

void AudioCallback(void* user, Uint8* stream, int length) {
  auto* link = static_cast<AudioLink*>(user);
  LiveAudio* audio = link->audio.load(std::memory_order_acquire);
  if (!audio) {
    std::memset(stream, 0, size_t(length));
    return;
  }
  audio->Consume(reinterpret_cast<float*>(stream), size_t(length) / (2 * sizeof(float)));
}

bool WantsRecording(const Options& o) {
  return !o.screenshots.empty() || !o.frames_dir.empty() || !o.wav_path.empty();
}

// The window, its renderer and the picture's textures.
class Window {
 public:
  ~Window() {
    if (scaled_) SDL_DestroyTexture(scaled_);
    if (frame_) SDL_DestroyTexture(frame_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
  }

  bool Open(std::string& error) {
    SDL_Rect bounds{0, 0, 1280, 1024};
    if (SDL_GetDisplayUsableBounds(0, &bounds) != 0) SDL_GetDisplayBounds(0, &bounds);
    DefaultWindowSize(bounds.w, bounds.h, width_, height_);
    if (!CreateWindow(error)) return false;
    // A graphics card draws the picture; without one (a software OpenGL,
    // as on a virtual display) our own scaler into the window's pixels is
    // far cheaper than the renderers.
    if (MayHaveGpu()) {
      renderer_ = SDL_CreateRenderer(
          window_, -1,
          SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
    }
    if (renderer_ && IsSoftwareOpenGl()) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    if (renderer_ && !CreateFrameTexture()) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    if (!renderer_) {
      cpu_ = true;
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      SDL_DestroyWindow(window_);
      window_ = nullptr;
      if (!CreateWindow(error)) return false;
      if (!SDL_GetWindowSurface(window_)) {
        error = SDL_GetError();
        return false;
      }
    }
    picture_.assign(size_t{pc::Frame::kWidth} * pc::Frame::kHeight * 3, 0);
    Upload();
    return true;
  }

  const char* renderer_name() const {
    if (cpu_) return "own scaler";
    SDL_RendererInfo info{};
    return renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0 ? info.name : "none";
  }

  // The picture shown now (a 320 x 400 frame); `picture()` may be swapped
  // with a new one, then Upload().
  std::vector<uint8_t>& picture() { return picture_; }
  void Upload() {
    if (frame_) SDL_UpdateTexture(frame_, nullptr, picture_.data(), pc::Frame::kWidth * 3);
    content_changed_ = true;
  }

  // The window was resized or uncovered: everything is drawn anew.
  void Invalidate() { whole_window_ = true; }

  void Draw() {
    if (cpu_) {
      DrawByCpu();
      return;
    }
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    ViewRect view = FitPicture(width, height);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_Rect target{view.x, view.y, view.w, view.h};
    if (IsWholeMultiple(view) || !SDL_RenderTargetSupported(renderer_)) {
      SDL_RenderCopy(renderer_, frame_, nullptr, &target);
    } else {
      // Sharp but even: enlarge by whole factors to at least the view's
      // size, then scale the last bit down smoothly.
      int factor_x = (view.w + pc::Frame::kWidth - 1) / pc::Frame::kWidth;
      int factor_y = (view.h + pc::Frame::kHeight - 1) / pc::Frame::kHeight;
      int scaled_w = std::min(pc::Frame::kWidth * factor_x, 8192);
      int scaled_h = std::min(pc::Frame::kHeight * factor_y, 8192);
      if (!scaled_ || scaled_w != scaled_w_ || scaled_h != scaled_h_) {
        if (scaled_) SDL_DestroyTexture(scaled_);
        scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                    scaled_w, scaled_h);
        if (scaled_) SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
        scaled_w_ = scaled_w;
        scaled_h_ = scaled_h;
        content_changed_ = true;
      }
      if (scaled_ && content_changed_ && SDL_SetRenderTarget(renderer_, scaled_) == 0) {
        SDL_RenderCopy(renderer_, frame_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
      }
      SDL_RenderCopy(renderer_, scaled_ ? scaled_ : frame_, nullptr, &target);
    }
    content_changed_ = false;
    SDL_RenderPresent(renderer_);
  }

  // After the renderer lost its textures.
  void Recreate() {
    if (cpu_) return;
    if (scaled_) SDL_DestroyTexture(scaled_);
    scaled_ = nullptr;
    if (frame_) SDL_DestroyTexture(frame_);
    frame_ = nullptr;
    CreateFrameTexture();
    Upload();
  }
  void TargetsLost() { content_changed_ = true; }

  void ToggleFullscreen() {
    bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
  }

 private:
  bool CreateWindow(std::string& error) {
    window_ = SDL_CreateWindow("poemshow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_,
                               height_, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
      error = SDL_GetError();
      return false;
    }
    SDL_SetWindowMinimumSize(window_, 320, 240);
    return true;
  }

  // Without a render node (or the NVIDIA driver's devices) OpenGL can only
  // be a software one: then not even loading it saves its memory. An
  // SDL_RENDER_DRIVER chosen by the user is always tried.
  static bool MayHaveGpu() {
    if (const char* chosen = std::getenv("SDL_RENDER_DRIVER"); chosen && *chosen) return true;
    std::error_code ec;
    for (fs::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return fs::exists("/dev/nvidia0", ec);
  }

  bool IsSoftwareOpenGl() const {
    if (const char* chosen = std::getenv("SDL_RENDER_DRIVER"); chosen && *chosen) return false;
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) != 0) return false;
    std::string name = info.name ? info.name : "";
    if (name.rfind("opengl", 0) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get_string) return false;
    const unsigned char* text = get_string(0x1F01);  // GL_RENDERER
    std::string gl = text ? reinterpret_cast<const char*>(text) : "";
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software", "software"}) {
      if (gl.find(software) != std::string::npos) return true;
    }
    return false;
  }

  void DrawByCpu() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    ViewRect view = FitPicture(surface->w, surface->h);
    if (view.w < pc::Frame::kWidth || view.h < pc::Frame::kHeight) {
      view = ViewRect{0, 0, std::min(surface->w, pc::Frame::kWidth),
                      std::min(surface->h, pc::Frame::kHeight)};
    }
    const bool whole = whole_window_ || surface != surface_ || !(view == view_);
    if (whole) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    surface_ = surface;
    view_ = view;
    if (surface->format->BytesPerPixel == 4 && view.w >= pc::Frame::kWidth &&
        view.h >= pc::Frame::kHeight) {
      if (scaler_.width() != view.w || scaler_.height() != view.h)
        scaler_.Configure(view.w, view.h);
      if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
      const size_t pitch = size_t(surface->pitch) / 4;
      uint32_t* pixels =
          static_cast<uint32_t*>(surface->pixels) + size_t(view.y) * pitch + size_t(view.x);
      scaler_.Scale(picture_.data(), pixels, pitch, surface->format->Rshift,
                    surface->format->Gshift, surface->format->Bshift);
      if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else {
      // An unusual pixel format or a tiny window: SDL's own blit.
      SDL_Surface* source =
          SDL_CreateRGBSurfaceWithFormatFrom(picture_.data(), pc::Frame::kWidth, pc::Frame::kHeight,
                                             24, pc::Frame::kWidth * 3, SDL_PIXELFORMAT_RGB24);
      if (source) {
        SDL_Rect target{view.x, view.y, view.w, view.h};
        SDL_BlitScaled(source, nullptr, surface, &target);
        SDL_FreeSurface(source);
      }
    }
    if (whole) {
      SDL_UpdateWindowSurface(window_);
    } else {
      SDL_Rect rect{view.x, view.y, view.w, view.h};
      SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
    }
    whole_window_ = false;
  }

  bool CreateFrameTexture() {
    frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                               pc::Frame::kWidth, pc::Frame::kHeight);
    if (frame_) SDL_SetTextureScaleMode(frame_, SDL_ScaleModeNearest);
    return frame_ != nullptr;
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* frame_ = nullptr;
  SDL_Texture* scaled_ = nullptr;
  int scaled_w_ = 0, scaled_h_ = 0;
  bool content_changed_ = true;
  std::vector<uint8_t> picture_;
  int width_ = 960, height_ = 720;
  // Drawing by our own scaler into the window's pixels.
  bool cpu_ = false;
  bool whole_window_ = true;
  SDL_Surface* surface_ = nullptr;
  ViewRect view_;
  SharpScaler scaler_;
};

// SDL for the length of a run.
struct SdlScope {
  ~SdlScope() { SDL_Quit(); }
};

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

int RunLive(const Options& options, const std::string& default_dos_dir,
            const std::function<void()>& program, std::ostream& messages, std::string& notice) {
  notice.clear();
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    notice = "no display (DISPLAY and WAYLAND_DISPLAY are unset); running headless";
    return kLiveNoWindow;
  }

  // The same checks as a headless run, before anything is opened.
  std::string dos_dir;
  if (const int code = CheckRunInputs(options, default_dos_dir, messages, dos_dir)) return code;
  std::string error;

  // SDL's own signal handlers would turn Ctrl+C into a quit event; ours
  // give each signal its exit code.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    notice = std::string("cannot open a window (") + SDL_GetError() + "); running headless";
    return kLiveNoWindow;
  }
  SdlScope sdl;
  Window window;
  if (!window.Open(error)) {
    notice = "cannot open a window (" + error + "); running headless";
    return kLiveNoWindow;
  }
  if (!options.frames_dir.empty() &&
      !PrepareFramesFolder(options.frames_dir, options.force, error)) {
    messages << "poemshow: --frames: " << error << "\n";
    return kExitCannotCreate;
  }
  const Uint32 wake_event = SDL_RegisterEvents(1);

  // Sound.
  AudioLink link;
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
  std::unique_ptr<LiveAudio> audio;
  std::string audio_driver;
  if (!options.no_sound && !options.fast) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{};
      want.freq = int(kRequestedAudioRateHz);
      want.format = AUDIO_F32SYS;
      want.channels = 2;
      want.samples = kAudioBufferFrames;
      want.callback = AudioCallback;
      want.userdata = &link;
      device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    }
    if (device == 0) {
      messages << "poemshow: no audio device (" << SDL_GetError()
               << "); running silent, paced by the wall clock\n";
    } else {
      audio_driver = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
      audio = std::make_unique<LiveAudio>(double(have.freq), options.latency_ms / 1000.0,
                                          size_t(have.samples));
      link.audio.store(audio.get(), std::memory_order_release);
    }
  }
  struct DeviceScope {
    SDL_AudioDeviceID id;
    ~DeviceScope() {
      if (id) SDL_CloseAudioDevice(id);
    }
  } device_scope{device};

  // The machine, its console on this terminal.
  FdInputBuffer console_buffer(STDIN_FILENO);
  std::istream console_in(&console_buffer);
  pc::MachineConfig config = MachineConfigFor(options, dos_dir);
  config.console_in = &console_in;
  config.console_out = &std::cout;
  config.console_fd = STDIN_FILENO;
  pc::Machine machine(config);

  std::unique_ptr<Recorder> recorder;
  if (WantsRecording(options)) {
    RecorderSettings settings;
    settings.paced = false;  // the live run paces itself
    settings.screenshots = options.screenshots;
    settings.frames_dir = options.frames_dir;
    settings.wav_path = options.wav_path;
    settings.force = options.force;
    recorder = std::make_unique<Recorder>(settings, [&machine] { return machine.pit_divisor(); });
    if (!recorder->Start(error)) {
      messages << "poemshow: --wav: " << error << "\n";
      return kExitCannotCreate;
    }
  }

  FrameMailbox mailbox;
  auto wake_window = [wake_event] {
    SDL_Event event{};
    event.type = wake_event;
    SDL_PushEvent(&event);
  };
  LiveSession session(audio.get(), mailbox, recorder.get(), !options.fast, wake_window);
  machine.SetFrameSink(&session);
  machine.SetAudioSink(&session);
  // The video and the contact sheet see what the session sees.
  Captures captures(options);
  if (captures.active()) {
    int capture_code = 0;
    if (!captures.Start(error, capture_code)) {
      messages << "poemshow: " << error << "\n";
      return capture_code;
    }
    captures.SetInner(&session, &session);
    machine.SetFrameSink(&captures);
    machine.SetAudioSink(&captures);
  }
  std::atomic<bool> waiting_for_input{false};
  machine.SetInputWaitObserver([&session, &waiting_for_input](bool waiting) {
    waiting_for_input.store(waiting);
    session.SetWaitingForInput(waiting);
  });

  SignalScope signals;
  if (device) SDL_PauseAudioDevice(device, 0);

  std::atomic<bool> cpu_done{false};
  int code = 0;
  std::exception_ptr failure;
  std::thread cpu([&] {
    try {
      code = machine.Run(program);
    } catch (...) {
      failure = std::current_exception();
    }
    cpu_done.store(true, std::memory_order_release);
    wake_window();
  });
  // A stop that comes while the menu waits leaves the terminal's cursor
  // behind the prompt: end that line.
  auto end_prompt_line = [&waiting_for_input] {
    if (waiting_for_input.load() && isatty(STDOUT_FILENO)) std::cout << std::endl;
  };

  bool stopping = false;
  auto request_stop = [&](int stop_code) {
    if (stopping) return;
    stopping = true;
    end_prompt_line();
    machine.RequestStop(stop_code);
    session.Interrupt();
    if (audio) audio->BeginFadeOut();
  };
  uint64_t shown_number = 0;
  std::vector<uint8_t> incoming(window.picture().size());
  bool redraw = true;
  uint64_t presents = 0;
  while (!cpu_done.load(std::memory_order_acquire)) {
    int timeout_ms = kEventWaitMs;
    auto due = mailbox.next_due();
    if (due != SteadyClock::time_point::max()) {
      auto until = std::chrono::duration_cast<std::chrono::milliseconds>(due - SteadyClock::now());
      timeout_ms = int(std::clamp<int64_t>(until.count(), 0, kEventWaitMs));
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, timeout_ms)) {
      do {
        switch (event.type) {
          case SDL_QUIT:
            request_stop(kExitClosed);
            break;
          case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) request_stop(kExitClosed);
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_EXPOSED) {
              window.Invalidate();
              redraw = true;
            }
            break;
          case SDL_KEYDOWN: {
            const SDL_Keycode key = event.key.keysym.sym;
            if (key == SDLK_ESCAPE) {
              request_stop(kExitClosed);
            } else if (key == SDLK_F11 || ((key == SDLK_RETURN || key == SDLK_KP_ENTER) &&
                                           (event.key.keysym.mod & KMOD_ALT))) {
              if (!event.key.repeat) window.ToggleFullscreen();
            } else if (key == SDLK_F12 && !event.key.repeat) {
              std::string path = SaveScreenshot(window.picture(), ".", LocalNow(), error);
              if (path.empty()) {
                messages << "poemshow: screenshot not saved: " << error << "\n";
              } else {
                messages << "poemshow: screenshot saved as " << path << "\n";
              }
            }
            break;
          }
          case SDL_RENDER_TARGETS_RESET:
            window.TargetsLost();
            redraw = true;
            break;
          case SDL_RENDER_DEVICE_RESET:
            window.Recreate();
            redraw = true;
            break;
          default:
            break;
        }
      } while (SDL_PollEvent(&event));
    }
    if (int signal_number = g_live_signal.exchange(0)) {
      request_stop(signal_number == SIGINT ? kExitInterrupted : kExitTerminated);
    }
    uint64_t number = 0;
    if (mailbox.TakeDue(SteadyClock::now(), incoming, number)) {
      shown_number = number;
      if (incoming != window.picture()) {
        window.picture().swap(incoming);
        window.Upload();
        redraw = true;
      }
    }
    if (redraw) {
      window.Draw();
      ++presents;
      redraw = false;
    }
  }
  cpu.join();
  (void)shown_number;

  // The sound: after an end of its own the show's last sound plays out;
  // after a stop it fades at once.
  if (audio) {
    if (!stopping) {
      audio->Finish(machine.now_subticks());
      auto limit = SteadyClock::now() + std::chrono::duration<double>(audio->lead_seconds() + 0.1);
      while (audio->ring_fill_frames() > 0 && SteadyClock::now() < limit &&
             g_live_signal.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      audio->BeginFadeOut();
    }
    auto limit = SteadyClock::now() + std::chrono::milliseconds(40);
    while (!audio->faded_out() && SteadyClock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (device) SDL_PauseAudioDevice(device, 1);
  machine.SetFrameSink(nullptr);
  machine.SetAudioSink(nullptr);
  if (failure) std::rethrow_exception(failure);

  int result = code;
  if (recorder) {
    pc::Frame last;
    last.time = machine.now_subticks();
    last.number = machine.vga().frames();
    machine.vga().ScanOut(last);
    bool ok = recorder->Finish(last, error);
    for (const std::string& line : recorder->notes())
      messages << "poemshow: note: " << line << "\n";
    if (!ok) {
      messages << "poemshow: " << error << "\n";
      result = kExitOutputFailed;
    }
  }
  if (captures.active()) {
    pc::Frame last;
    last.time = machine.now_subticks();
    last.number = machine.vga().frames();
    machine.vga().ScanOut(last);
    int capture_code = 0;
    if (!captures.Finish(last, error, capture_code)) {
      messages << "poemshow: " << error << "\n";
      if (result == code) result = capture_code;
    }
  }
  if (options.timeline) messages << machine.FormatTimeline();
  LiveAudioStats stats = audio ? audio->stats() : LiveAudioStats{};
  if (audio && stats.underruns > 0) {
    char line[160];
    std::snprintf(line, sizeof line, "poemshow: %llu audio underruns (%.0f ms of silence)\n",
                  static_cast<unsigned long long>(stats.underruns),
                  double(stats.underrun_frames) * 1000.0 / audio->device_rate_hz());
    messages << line;
  }
  if (options.stats) {
    char line[512];
    if (audio) {
      std::snprintf(line, sizeof line,
                    "poemshow: stats: audio %s %.0f Hz, buffer %d frames, latency %u ms; lead of "
                    "the machine over the device max %.1f ms, mean %.1f ms; underruns %llu (%.0f "
                    "ms); late %llu, dropped %llu frames; video %s, %llu frames scanned out, %llu "
                    "presented\n",
                    audio_driver.c_str(), audio->device_rate_hz(), int(have.samples),
                    options.latency_ms, stats.max_lead_s * 1000, stats.mean_lead_s * 1000,
                    static_cast<unsigned long long>(stats.underruns),
                    double(stats.underrun_frames) * 1000.0 / audio->device_rate_hz(),
                    static_cast<unsigned long long>(stats.late_frames),
                    static_cast<unsigned long long>(stats.dropped_frames), window.renderer_name(),
                    static_cast<unsigned long long>(mailbox.posted()),
                    static_cast<unsigned long long>(presents));
    } else {
      std::snprintf(line, sizeof line,
                    "poemshow: stats: no sound (%s); video %s, %llu frames scanned out, %llu "
                    "presented\n",
                    options.fast ? "fast" : "paced by the wall clock", window.renderer_name(),
                    static_cast<unsigned long long>(mailbox.posted()),
                    static_cast<unsigned long long>(presents));
    }
    messages << line;
  }
  return result;
}

}  // namespace host
