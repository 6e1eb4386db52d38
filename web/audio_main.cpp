// The web page's sound, inside its audio worklet: the simulated cards' raw
// output turned into stereo at the audio context's rate by the live
// window's own conversion (host::LiveAudio: the DAC's hold, filters and
// band-limiting, the GF1's frames band-limited), and played from its ring.
// Built as a standalone WebAssembly module without the runtime, which the
// worklet instantiates itself (audio_worklet.js).
#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/media/live_audio.h"

namespace {

std::unique_ptr<host::LiveAudio> g_audio;
std::vector<uint8_t> g_in;    // what the worklet copies in
std::vector<float> g_out;     // what Consume fills
uint64_t g_heard_frames = 0;  // frames taken from the ring
// One render quantum of the worklet: what the device holds beyond the ring.
constexpr size_t kQuantumFrames = 128;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int audio_start(double rate_hz, double latency_s) {
  g_audio = std::make_unique<host::LiveAudio>(rate_hz, latency_s, kQuantumFrames);
  g_out.assign(2 * kQuantumFrames, 0.0f);
  g_heard_frames = 0;
  return 1;
}

// Room for `bytes` bytes of input; valid until the next call.
EMSCRIPTEN_KEEPALIVE uint8_t* audio_input(int bytes) {
  g_in.resize(size_t(bytes > 0 ? bytes : 1));
  return g_in.data();
}

// The DAC's bytes: `count` doubles of virtual time, then `count` levels.
EMSCRIPTEN_KEEPALIVE void audio_levels(const double* times, const uint8_t* levels, int count) {
  for (int i = 0; i < count; ++i) g_audio->OnLevel8(pc::Subticks(times[i]), levels[i]);
}

// One run of the card's 16-bit stereo frames.
EMSCRIPTEN_KEEPALIVE void audio_stereo(const int16_t* frames, int count, double rate_hz,
                                       double end_time) {
  g_audio->OnStereo16(frames, size_t(count), uint32_t(rate_hz), pc::Subticks(end_time));
}

EMSCRIPTEN_KEEPALIVE void audio_sync(double time) {
  g_audio->SyncTo(pc::Subticks(time));
}
EMSCRIPTEN_KEEPALIVE void audio_waiting(int waiting) {
  g_audio->SetWaitingForInput(waiting);
}
EMSCRIPTEN_KEEPALIVE void audio_finish(double time) {
  g_audio->Finish(pc::Subticks(time));
}

// Fills one quantum (interleaved stereo, see audio_output); returns it.
EMSCRIPTEN_KEEPALIVE float* audio_render() {
  const size_t before = g_audio->ring_fill_frames();
  g_audio->Consume(g_out.data(), kQuantumFrames);
  g_heard_frames += before - g_audio->ring_fill_frames();
  return g_out.data();
}

// Seconds of virtual time heard: the stream starts at power-on.
EMSCRIPTEN_KEEPALIVE double audio_heard_seconds() {
  return double(g_heard_frames) / g_audio->device_rate_hz();
}
EMSCRIPTEN_KEEPALIVE double audio_underruns() {
  return double(g_audio->stats().underruns);
}
EMSCRIPTEN_KEEPALIVE double audio_underrun_frames() {
  return double(g_audio->stats().underrun_frames);
}

}  // extern "C"
