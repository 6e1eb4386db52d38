#include "host/live/audio_device.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <ostream>

namespace host {

namespace {

extern "C" void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void QuietAlsa() {
  // The handler is set through the library SDL will load, which then finds
  // it in place (it stays loaded).
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
    set(&IgnoreAlsaError);
  }
}

std::vector<std::string> AudioDeviceNames() {
  std::vector<std::string> names;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 0); name && *name) names.push_back(name);
  }
  return names;
}

int ListAudioDevices(std::ostream& out, std::ostream& messages) {
  QuietAlsa();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    messages << "poemshow: no audio devices (" << SDL_GetError() << ")\n";
    return 0;
  }
  const std::vector<std::string> names = AudioDeviceNames();
  if (names.empty()) {
    const char* driver = SDL_GetCurrentAudioDriver();
    messages << "poemshow: SDL's audio driver (" << (driver ? driver : "none")
             << ") names no devices; the window plays on its default one\n";
  }
  for (const std::string& name : names) out << name << "\n";
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  out.flush();
  return 0;
}

void DeviceVolume::Change(int by_percent) {
  // A change of level also ends a mute.
  percent_.store(std::clamp(percent_.load() + by_percent, 0, 100));
  muted_.store(false);
}

void DeviceVolume::Apply(float* samples, size_t frames) {
  const float target = muted_.load(std::memory_order_relaxed)
                           ? 0.0f
                           : GainFor(percent_.load(std::memory_order_relaxed));
  if (target == 1.0f && gain_ == 1.0f) return;
  if (frames == 0) return;
  const float step = (target - gain_) / float(frames);
  for (size_t i = 0; i < frames; ++i) {
    const float gain = gain_ + step * float(i + 1);
    samples[2 * i] *= gain;
    samples[2 * i + 1] *= gain;
  }
  gain_ = target;
}

}  // namespace host
