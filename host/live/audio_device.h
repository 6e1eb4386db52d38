// The window's audio device, apart from what it plays: the devices there
// are, and the volume the device plays at (the window's keys change it; the
// recordings never hear it).
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace host {

// Keeps the ALSA library, which SDL loads for sound, from printing its
// errors straight to standard error (SDL's one line says the same).
void QuietAlsa();

// The names of the playback devices SDL's audio driver offers (SDL's audio
// must be started); empty when it names none.
std::vector<std::string> AudioDeviceNames();

// --audio-device list: the names, one a line, on `out`; a note on `messages`
// when there are none. Returns the exit code.
int ListAudioDevices(std::ostream& out, std::ostream& messages);

// The level the device plays at: whole steps of 10 % from 0 to 100 %, and a
// mute. The device's callback ramps to a new level over its buffer, so a
// change makes no click.
class DeviceVolume {
 public:
  static constexpr int kStepPercent = 10;

  // Any thread.
  void Louder() { Change(+kStepPercent); }
  void Softer() { Change(-kStepPercent); }
  void ToggleMute() { muted_.store(!muted_.load()); }
  int percent() const { return percent_.load(); }
  bool muted() const { return muted_.load(); }

  // The device's callback: `frames` stereo frames in place.
  void Apply(float* samples, size_t frames);

  // The gain of a level: its share squared, as loudness goes.
  static float GainFor(int percent) {
    const float share = float(percent) / 100.0f;
    return share * share;
  }

 private:
  void Change(int by_percent);

  std::atomic<int> percent_{100};
  std::atomic<bool> muted_{false};
  float gain_ = 1.0f;  // the callback's own: where the last buffer ended
};

}  // namespace host
