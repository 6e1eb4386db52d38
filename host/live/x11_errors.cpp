#include "host/live/x11_errors.h"

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

// Xlib's XErrorEvent, as it is laid out on this platform.
struct XErrorRecord {
  int type;
  void* display;
  unsigned long resource;
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
};

std::atomic<unsigned long> g_window{0};
std::atomic<bool> g_window_gone{false};
std::atomic<bool> g_other_reported{false};

// Called by Xlib (through SDL's own handler) on the thread that read the
// error; it makes no request of its own.
int OnXError(void* /*display*/, XErrorRecord* error) {
  const unsigned long window = g_window.load(std::memory_order_acquire);
  if (window != 0 && error->resource == window) {
    g_window_gone.store(true, std::memory_order_release);
  } else if (!g_other_reported.exchange(true)) {
    char line[160];
    const int n = std::snprintf(line, sizeof line,
                                "poemshow: note: the X server refused a request (error %u, "
                                "request %u.%u); going on\n",
                                unsigned(error->error_code), unsigned(error->request_code),
                                unsigned(error->minor_code));
    if (n > 0) {
      const ssize_t written = write(STDERR_FILENO, line, size_t(n));
      (void)written;
    }
  }
  return 0;
}

}  // namespace

void WatchXErrors() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  // The library SDL will load: the same one, with the handler in place (it
  // stays loaded).
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (!x11) return;
  using Handler = int (*)(void*, XErrorRecord*);
  using SetHandler = Handler (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler"))) set(&OnXError);
}

void WatchWindowForXErrors(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    g_window.store(static_cast<unsigned long>(info.info.x11.window), std::memory_order_release);
  }
}

bool XWindowGone() {
  return g_window_gone.load(std::memory_order_acquire);
}

}  // namespace host
