// The live window: an SDL window that shows the machine's frames (320 x 400
// in mode 13h, 720 x 400 in text mode) as a sharp 4:3 picture, drawn by the graphics card's
// renderer when there is one, else by our own scaler into the window's pixels.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/live/live_frames.h"

namespace host {

// Calls `on_lost` (on the thread whose call to the display failed first: the
// window's, or the machine's as it wakes the window; from inside that call)
// when the connection to the X server breaks, then ends
// the process with exit_code::kDisplayLost: the display's library would end
// it anyway, and nothing of SDL's can be used any more. `on_lost` must not
// touch the window. Does nothing where the display is not X11.
void WatchDisplayLoss(std::function<void()> on_lost);
// How many other threads a lost display has caught (their call to it never
// returns): for `on_lost`, which need not wait for them.
int ThreadsHeldByDisplayLoss();

struct WindowSettings {
  int width = 0;  // the first size; 0 x 0: as large as comfortably fits
  int height = 0;
  bool fullscreen = false;
};

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  bool Open(const WindowSettings& settings, std::string& error);
  // After Open: why the first size is not the one asked for, or "".
  const std::string& size_note() const { return size_note_; }
  void SetTitle(const std::string& title);

  const char* renderer_name() const;
  // Whether anybody can see the window (not with SDL's dummy or offscreen
  // video drivers).
  bool visible() const;

  // The picture shown now (a frame of picture_width() x picture_height());
  // `picture()` may be swapped with a new one, then Upload() with its size.
  std::vector<uint8_t>& picture() { return picture_; }
  int picture_width() const { return picture_width_; }
  int picture_height() const { return picture_height_; }
  void Upload(int width, int height);

  // The window was resized or uncovered: everything is drawn anew.
  void Invalidate() { whole_window_ = true; }

  void Draw();

  // After the renderer lost its textures.
  void Recreate();
  void TargetsLost() { content_changed_ = true; }

  void ToggleFullscreen();
  // Makes a fullscreen window cover its screen where no window manager does.
  void FillScreen();

 private:
  bool CreateWindow(std::string& error);

  // Without a render node (or the NVIDIA driver's devices) OpenGL can only
  // be a software one: then not even loading it saves its memory. An
  // SDL_RENDER_DRIVER chosen by the user is always tried.
  static bool MayHaveGpu();

  bool IsSoftwareOpenGl() const;

  void DrawByCpu();

  bool CreateFrameTexture();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* frame_ = nullptr;
  SDL_Texture* scaled_ = nullptr;
  int scaled_w_ = 0, scaled_h_ = 0;
  bool content_changed_ = true;
  std::vector<uint8_t> picture_;
  int picture_width_ = pc::Frame::kGraphicsWidth;
  int picture_height_ = pc::Frame::kHeight;
  int width_ = 960, height_ = 720;
  bool fullscreen_ = false;
  std::string size_note_;
  // Drawing by our own scaler into the window's pixels.
  bool cpu_ = false;
  bool whole_window_ = true;
  SDL_Surface* surface_ = nullptr;
  ViewRect view_;
  SharpScaler scaler_;
};

}  // namespace host
