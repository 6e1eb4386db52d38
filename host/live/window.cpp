#include "host/live/window.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/common/status.h"
#include "host/live/window_icon.h"
#include "host/live/x11_errors.h"
#include "pc/device.h"

namespace host {

namespace fs = std::filesystem;

namespace {

std::function<void()> g_on_display_lost;

std::atomic<bool> g_display_lost{false};
std::atomic<int> g_held{0};

int OnDisplayLost(void* /*display*/) {
  // Once, from whichever thread's call to the display fails first; any
  // other waits here for the end.
  if (!g_display_lost.exchange(true)) {
    if (g_on_display_lost) g_on_display_lost();
    _exit(exit_code::kDisplayLost);
  }
  g_held.fetch_add(1, std::memory_order_acq_rel);
  for (;;) pause();
}

}  // namespace

void WatchDisplayLoss(std::function<void()> on_lost) {
  // SDL loads the X library itself; its handler for a broken connection is
  // set through the library SDL has loaded, if any.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!x11) return;
  using Handler = int (*)(void*);
  using SetHandler = Handler (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetIOErrorHandler"))) {
    g_on_display_lost = std::move(on_lost);
    set(&OnDisplayLost);
  }
  dlclose(x11);
}

int ThreadsHeldByDisplayLoss() {
  return g_held.load(std::memory_order_acquire);
}

Window::~Window() {
  if (scaled_) SDL_DestroyTexture(scaled_);
  if (frame_) SDL_DestroyTexture(frame_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
}

bool Window::Open(const WindowSettings& settings, std::string& error) {
  SDL_Rect bounds{0, 0, 1280, 1024};
  const bool known =
      SDL_GetDisplayUsableBounds(0, &bounds) == 0 || SDL_GetDisplayBounds(0, &bounds) == 0;
  if (settings.width > 0 && settings.height > 0) {
    width_ = settings.width;
    height_ = settings.height;
    if (known && FitAskedWindowSize(bounds.w, bounds.h, width_, height_)) {
      size_note_ = "the window asked for, " + std::to_string(settings.width) + "x" +
                   std::to_string(settings.height) + ", is larger than the screen's " +
                   std::to_string(bounds.w) + "x" + std::to_string(bounds.h) + "; it opens at " +
                   std::to_string(width_) + "x" + std::to_string(height_);
    }
  } else {
    DefaultWindowSize(bounds.w, bounds.h, width_, height_);
  }
  fullscreen_ = settings.fullscreen;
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
  picture_.assign(size_t{pc::Frame::kGraphicsWidth} * pc::Frame::kHeight * 3, 0);
  Upload(pc::Frame::kGraphicsWidth, pc::Frame::kHeight);
  return true;
}

const char* Window::renderer_name() const {
  if (cpu_) return "own scaler";
  SDL_RendererInfo info{};
  return renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0 ? info.name : "none";
}

bool Window::visible() const {
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string name = driver ? driver : "";
  return name != "dummy" && name != "offscreen";
}

void Window::Upload(int width, int height) {
  if (width != picture_width_ || height != picture_height_) {
    // A new mode: a texture of the new size, and everything drawn anew.
    picture_width_ = width;
    picture_height_ = height;
    if (frame_) {
      SDL_DestroyTexture(frame_);
      frame_ = nullptr;
      if (scaled_) SDL_DestroyTexture(scaled_);
      scaled_ = nullptr;
      CreateFrameTexture();
    }
    whole_window_ = true;
  }
  if (frame_) SDL_UpdateTexture(frame_, nullptr, picture_.data(), picture_width_ * 3);
  content_changed_ = true;
}

void Window::Draw() {
  if (XWindowGone()) return;  // destroyed by another client: nothing to draw on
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
  if (IsWholeMultiple(view, picture_width_, picture_height_) ||
      !SDL_RenderTargetSupported(renderer_)) {
    SDL_RenderCopy(renderer_, frame_, nullptr, &target);
  } else {
    // Sharp but even: enlarge by whole factors to at least the view's
    // size, then scale the last bit down smoothly.
    int factor_x = (view.w + picture_width_ - 1) / picture_width_;
    int factor_y = (view.h + picture_height_ - 1) / picture_height_;
    int scaled_w = std::min(picture_width_ * factor_x, 8192);
    int scaled_h = std::min(picture_height_ * factor_y, 8192);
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

void Window::Recreate() {
  if (cpu_) return;
  if (scaled_) SDL_DestroyTexture(scaled_);
  scaled_ = nullptr;
  if (frame_) SDL_DestroyTexture(frame_);
  frame_ = nullptr;
  CreateFrameTexture();
  Upload(picture_width_, picture_height_);
}

void Window::ToggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  if (!full) {
    SDL_GetWindowSize(window_, &width_, &height_);
    FillScreen();
  }
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
  if (full) {
    // Back to the size it had, where no window manager puts it back.
    SDL_SetWindowSize(window_, width_, height_);
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  whole_window_ = true;
}

void Window::FillScreen() {
  // A window manager makes a fullscreen window cover the screen; without
  // one (a bare X server) it covers it because it has the screen's place
  // and size.
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &bounds) != 0) return;
  SDL_SetWindowPosition(window_, bounds.x, bounds.y);
  SDL_SetWindowSize(window_, bounds.w, bounds.h);
}

bool Window::CreateWindow(std::string& error) {
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED, w = width_, h = height_;
  SDL_Rect bounds{};
  if (fullscreen_ && SDL_GetDisplayBounds(0, &bounds) == 0) {
    x = bounds.x;
    y = bounds.y;
    w = bounds.w;
    h = bounds.h;
  }
  window_ = SDL_CreateWindow("poemshow", x, y, w, h,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                 (fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
  if (!window_) {
    error = SDL_GetError();
    return false;
  }
  WatchWindowForXErrors(window_);
  // The icon, for the window manager's title bar and task switcher.
  if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
          const_cast<uint8_t*>(kWindowIconRgba), kWindowIconSize, kWindowIconSize, 32,
          kWindowIconSize * 4, SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
  }
  // Any size draws the whole picture, sharp and centred; smaller than this
  // it would be too small to see.
  SDL_SetWindowMinimumSize(window_, 160, 120);
  if (fullscreen_) SDL_ShowCursor(SDL_DISABLE);
  return true;
}

void Window::SetTitle(const std::string& title) {
  SDL_SetWindowTitle(window_, title.c_str());
}

bool Window::MayHaveGpu() {
  if (const char* chosen = std::getenv("SDL_RENDER_DRIVER"); chosen && *chosen) return true;
  std::error_code ec;
  for (fs::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return fs::exists("/dev/nvidia0", ec);
}

bool Window::IsSoftwareOpenGl() const {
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

void Window::DrawByCpu() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;
  const ViewRect view = FitPicture(surface->w, surface->h);
  if (view.w <= 0 || view.h <= 0) return;
  const bool whole = whole_window_ || surface != surface_ || !(view == view_);
  if (whole) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  surface_ = surface;
  view_ = view;
  if (surface->format->BytesPerPixel == 4) {
    if (scaler_.width() != view.w || scaler_.height() != view.h ||
        scaler_.source_width() != picture_width_ || scaler_.source_height() != picture_height_) {
      scaler_.Configure(picture_width_, picture_height_, view.w, view.h);
    }
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    const size_t pitch = size_t(surface->pitch) / 4;
    uint32_t* pixels =
        static_cast<uint32_t*>(surface->pixels) + size_t(view.y) * pitch + size_t(view.x);
    scaler_.Scale(picture_.data(), pixels, pitch, surface->format->Rshift, surface->format->Gshift,
                  surface->format->Bshift);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  } else {
    // An unusual pixel format: SDL's own blit.
    SDL_Surface* source =
        SDL_CreateRGBSurfaceWithFormatFrom(picture_.data(), picture_width_, picture_height_, 24,
                                           picture_width_ * 3, SDL_PIXELFORMAT_RGB24);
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

bool Window::CreateFrameTexture() {
  frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                             picture_width_, picture_height_);
  if (frame_) SDL_SetTextureScaleMode(frame_, SDL_ScaleModeNearest);
  return frame_ != nullptr;
}
}  // namespace host
