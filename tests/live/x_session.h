// Helpers for the live window's tests: a private Xvfb display, the program
// as a child process with its standard input on a pipe, X screenshots.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace livetest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline bool OnPath(const std::string& program) {
  return !test::FindOnPath(program).empty();
}

using test::Child;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command, returns its standard output (empty on failure).
inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Whether an X lock file names a process that still runs. A server killed
// outright leaves its lock behind; Xvfb itself takes over such a number.
inline bool LockHeld(const std::string& lock) {
  std::ifstream in(lock);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return true;  // unreadable: leave it alone
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// A private X server on the first free display from :77.
class Xvfb {
 public:
  bool Start(const std::string& log_dir, const std::string& screen = "1280x1024x24") {
    for (int n = 77; n < 120; ++n) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      struct stat st;
      if (stat(lock.c_str(), &st) == 0 ? LockHeld(lock) : stat(socket.c_str(), &st) == 0) continue;
      display_ = ":" + std::to_string(n);
      if (!server_.Start({"Xvfb", display_, "-screen", "0", screen, "-nolisten", "tcp"}, {}, false,
                         log_dir + "/xvfb.out", log_dir + "/xvfb.err")) {
        return false;
      }
      // Another test may have taken the same number at the same moment: the
      // socket must appear while our server still runs.
      auto until = Clock::now() + 10s;
      while (Clock::now() < until && !server_.Wait(20ms)) {
        if (stat(socket.c_str(), &st) == 0 && !server_.Wait(100ms)) return true;
      }
      if (!server_.exited()) return false;
    }
    return false;
  }
  ~Xvfb() {
    if (server_.pid() > 0 && !server_.exited()) {
      server_.Signal(SIGTERM);
      server_.Wait(2000ms);
    }
  }
  const std::string& display() const { return display_; }
  // The server dies as if it crashed. What it could not clean up itself (its
  // lock file and socket) goes, so that the display number is free again.
  void Kill() {
    server_.Signal(SIGKILL);
    server_.Wait(2000ms);
    // What a killed server cannot tidy itself.
    const std::string number = display_.substr(1);
    unlink(("/tmp/.X" + number + "-lock").c_str());
    unlink(("/tmp/.X11-unix/X" + number).c_str());
  }

 private:
  Child server_;
  std::string display_;
};

// An RGB picture taken with xwd.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const {
    return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
  }
};

inline uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads a ZPixmap XWD dump of a TrueColor window with 32 bits per pixel.
inline bool ParseXwd(const std::string& bytes, Picture& picture) {
  if (bytes.size() < 100) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  auto field = [b](int i) { return BigEndian32(b + 4 * i); };
  const uint32_t header_size = field(0), format = field(2), width = field(4), height = field(5);
  const uint32_t byte_order = field(7), bits_per_pixel = field(11), bytes_per_line = field(12);
  const uint32_t masks[3] = {field(14), field(15), field(16)};
  const uint32_t colours = field(19);
  if (format != 2 || bits_per_pixel != 32 || width == 0 || height == 0) return false;
  const size_t data = size_t(header_size) + size_t(colours) * 12;
  if (bytes.size() < data + size_t(bytes_per_line) * height) return false;
  picture.width = int(width);
  picture.height = int(height);
  picture.rgb.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = b + data + size_t(y) * bytes_per_line + size_t(x) * 4;
      uint32_t v = byte_order == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                         uint32_t(p[3]) << 24
                                   : BigEndian32(p);
      for (int c = 0; c < 3; ++c) {
        uint32_t m = masks[c];
        int shift = 0;
        while (m && !(m & 1)) {
          m >>= 1;
          ++shift;
        }
        picture.rgb[(size_t(y) * width + x) * 3 + size_t(c)] = uint8_t((v >> shift) & 0xFF);
      }
    }
  }
  return true;
}

// Sends WM_DELETE_WINDOW to a window, as a window manager's close button
// does (through the X library, loaded at run time).
inline bool CloseWindow(const std::string& display, unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return false;
  using OpenDisplay = void* (*)(const char*);
  using InternAtom = unsigned long (*)(void*, const char*, int);
  using SendEvent = int (*)(void*, unsigned long, int, long, void*);
  using Flush = int (*)(void*);
  using CloseDisplay = int (*)(void*);
  auto open_display = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
  auto send_event = reinterpret_cast<SendEvent>(dlsym(x11, "XSendEvent"));
  auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
  auto close_display = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
  if (!open_display || !intern_atom || !send_event || !flush || !close_display) return false;
  void* d = open_display(display.c_str());
  if (!d) return false;
  // XClientMessageEvent, laid out as Xlib has it on this platform.
  struct ClientMessage {
    int type;
    unsigned long serial;
    int send_event;
    void* display;
    unsigned long window;
    unsigned long message_type;
    int format;
    long data[5];
  };
  union {
    ClientMessage message;
    long pad[24];  // sizeof(XEvent)
  } event{};
  event.message.type = 33;  // ClientMessage
  event.message.display = d;
  event.message.window = window;
  event.message.message_type = intern_atom(d, "WM_PROTOCOLS", 0);
  event.message.format = 32;
  event.message.data[0] = long(intern_atom(d, "WM_DELETE_WINDOW", 0));
  event.message.data[1] = 0;  // CurrentTime
  send_event(d, window, 0, 0, &event);
  flush(d);
  close_display(d);
  return true;
}

}  // namespace livetest
