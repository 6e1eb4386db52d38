// The X server's refusals, which would otherwise end the process: Xlib's
// own handler for a failed request prints it and exits. Installed before
// SDL opens the display, this handler is the one SDL hands errors on to. A
// request that fails on the window itself (another client destroyed it)
// marks the window gone, so that the run ends as when it is closed; any
// other refusal is reported once and the run goes on.
#pragma once

#include <SDL.h>

namespace host {

// Before SDL_Init: the handler for X errors, where the display is X11.
void WatchXErrors();
// After the window is made (and again whenever it is made anew).
void WatchWindowForXErrors(SDL_Window* window);
// Whether a request failed on the window: it no longer exists.
bool XWindowGone();

}  // namespace host
