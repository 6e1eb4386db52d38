// The C library: handles over the render engine (module.h, render.h,
// stream.h). Every entry point catches what the engine may throw, so that
// nothing but a status ever crosses into the caller.
#include "lib/poemplay/poemplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/common/module_input.h"
#include "host/common/status.h"
#include "lib/poemplay/module.h"
#include "lib/poemplay/render.h"
#include "lib/poemplay/stream.h"

struct poemplay_handle {
  poemplay_config config{};
  poemplay::Settings settings;
  bool keep_channels = false;
  std::string name;  // "\"path\": " for a file, "" for memory: before the messages
  std::shared_ptr<const poemplay::Prepared> module;

  int status = POEMPLAY_OK;
  std::string message;
  // Rendering begins with the first poemplay_render. A seek will replace
  // the stream by one that starts at the frame asked for (see Stream).
  std::unique_ptr<poemplay::Stream> stream;
  uint64_t frames_out = 0;
  bool ended = false;
  poemplay::Outcome outcome;  // of the render, once ended
  std::string effects;
  std::vector<std::pair<std::string, uint64_t>> limits;
  std::vector<std::string> notes;
  std::optional<double> pass_s;

  int Fail(int code, const std::string& reason) {
    status = code;
    message = name + reason;
    return code;
  }
};

namespace {

int Usage(poemplay_handle* handle, const char* what) {
  // A wrong call is told on the handle without changing its state.
  if (handle != nullptr && handle->status == POEMPLAY_OK) handle->message = what;
  return POEMPLAY_ERR_USAGE;
}

// Runs `body`, turning whatever it throws into a status.
template <typename Body>
int Guard(poemplay_handle* handle, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    if (handle) return handle->Fail(POEMPLAY_ERR_INTERNAL, "out of memory");
  } catch (const std::exception& e) {
    if (handle)
      return handle->Fail(POEMPLAY_ERR_INTERNAL, std::string("internal error: ") + e.what());
  } catch (...) {
    if (handle) return handle->Fail(POEMPLAY_ERR_INTERNAL, "internal error");
  }
  return POEMPLAY_ERR_INTERNAL;
}

std::string CheckConfig(const poemplay_config& c) {
  if (c.size < sizeof(poemplay_config)) return "the configuration is too small for this library";
  if (c.device != POEMPLAY_DEVICE_SB && c.device != POEMPLAY_DEVICE_GUS &&
      c.device != POEMPLAY_DEVICE_DAC) {
    return "device wants POEMPLAY_DEVICE_SB, _GUS or _DAC, got " + std::to_string(c.device);
  }
  if (!(c.seconds >= 0) || c.seconds > 86400) {
    return "seconds wants 0, or a length above 0 and up to 86400";
  }
  if (c.seconds == 0 && (c.loops < 1 || c.loops > 1000)) {
    return "loops wants a count from 1 to 1000, got " + std::to_string(c.loops);
  }
  if (c.volume > 64) return "volume wants 0 to 64, got " + std::to_string(c.volume);
  if (c.rate_hz != 0 && (c.rate_hz < 8000 || c.rate_hz > 192000)) {
    return "rate_hz wants 0 or a rate from 8000 to 192000, got " + std::to_string(c.rate_hz);
  }
  return "";
}

modplay::Card CardOf(int device) {
  switch (device) {
    case POEMPLAY_DEVICE_GUS:
      return modplay::Card::kGus;
    case POEMPLAY_DEVICE_DAC:
      return modplay::Card::kDac;
    default:
      return modplay::Card::kSoundBlaster;
  }
}

// A new handle for `config`, or a status when none can be made.
int NewHandle(const poemplay_config* config, poemplay_handle** out) {
  if (out == nullptr) return POEMPLAY_ERR_USAGE;
  *out = new (std::nothrow) poemplay_handle;
  if (*out == nullptr) return POEMPLAY_ERR_INTERNAL;
  poemplay_handle& h = **out;
  poemplay_config_init(&h.config);
  if (config != nullptr) {
    if (config->size < sizeof(poemplay_config)) {
      return h.Fail(POEMPLAY_ERR_USAGE, "the configuration is too small for this library");
    }
    h.config = *config;
  }
  if (const std::string wrong = CheckConfig(h.config); !wrong.empty()) {
    return h.Fail(POEMPLAY_ERR_USAGE, wrong);
  }
  h.settings.card = CardOf(h.config.device);
  h.settings.volume = static_cast<uint16_t>(h.config.volume);
  h.settings.seconds = h.config.seconds;
  h.settings.loops = h.config.seconds > 0 ? 1 : h.config.loops;
  h.settings.rate_hz = h.config.rate_hz;
  h.keep_channels = h.config.keep_channels != 0;
  return POEMPLAY_OK;
}

int Take(poemplay_handle& h, std::vector<uint8_t> bytes) {
  auto prepared = std::make_shared<poemplay::Prepared>(
      poemplay::Prepare(std::move(bytes), h.config.strict != 0));
  if (prepared->missing_bytes > 0) {
    h.notes.push_back(poemplay::MissingBytesNote(prepared->missing_bytes));
    h.limits.emplace_back("MissingSampleBytes", prepared->missing_bytes);
  }
  h.module = std::move(prepared);
  return POEMPLAY_OK;
}

// Copies `text` into `field` of `size` bytes, cut short where it must be.
void CopyText(char* field, size_t size, const std::string& text) {
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The end of the render: what came of it, once.
void Ended(poemplay_handle& h) {
  h.ended = true;
  h.outcome = h.stream->outcome();
  if (h.outcome.code != 0) {
    h.Fail(h.outcome.code, h.outcome.reason);
    return;
  }
  for (size_t i = 0; i < h.outcome.effects.size(); ++i) {
    h.effects += (i ? "," : "") + h.outcome.effects[i];
  }
  h.limits.insert(h.limits.end(), h.outcome.limits.begin(), h.outcome.limits.end());
  h.notes.insert(h.notes.end(), h.outcome.notes.begin(), h.outcome.notes.end());
}

poemplay::SoundFormat FormatOf(const poemplay_handle& h) {
  poemplay::SoundFormat format = poemplay::FormatFor(h.settings);
  if (!h.keep_channels && format.bits == 16) format.channels = 2;
  return format;
}

}  // namespace

extern "C" {

void poemplay_config_init(poemplay_config* config) {
  if (config == nullptr) return;
  *config = poemplay_config{};
  config->size = sizeof(poemplay_config);
  config->device = POEMPLAY_DEVICE_SB;
  config->loops = 1;
  config->volume = 64;
}

int poemplay_open_file(const char* path, const poemplay_config* config, poemplay_handle** handle) {
  if (const int made = NewHandle(config, handle); made != POEMPLAY_OK) return made;
  poemplay_handle& h = **handle;
  return Guard(&h, [&]() -> int {
    if (path == nullptr) return h.Fail(POEMPLAY_ERR_USAGE, "no path given");
    h.name = std::string("\"") + path + "\": ";
    std::vector<uint8_t> bytes;
    if (const host::Status read = host::ReadModuleInput(path, bytes); !read) {
      return h.Fail(read.code(), read.message());
    }
    return Take(h, std::move(bytes));
  });
}

int poemplay_open_memory(const void* data, size_t size, const poemplay_config* config,
                         poemplay_handle** handle) {
  if (const int made = NewHandle(config, handle); made != POEMPLAY_OK) return made;
  poemplay_handle& h = **handle;
  return Guard(&h, [&]() -> int {
    if (data == nullptr && size > 0) return h.Fail(POEMPLAY_ERR_USAGE, "no data given");
    // One byte more than any module can have is enough to tell it is none.
    const size_t kept =
        static_cast<size_t>(std::min<uint64_t>(size, modfile::kLargestModuleBytes + 1));
    const auto* bytes = static_cast<const uint8_t*>(data);
    return Take(h, std::vector<uint8_t>(bytes, bytes + kept));
  });
}

int poemplay_close(poemplay_handle** handle) {
  if (handle == nullptr || *handle == nullptr) return POEMPLAY_ERR_USAGE;
  poemplay_handle* h = *handle;
  *handle = nullptr;
  try {
    delete h;
  } catch (...) {
    return POEMPLAY_ERR_INTERNAL;
  }
  return POEMPLAY_OK;
}

int poemplay_status(const poemplay_handle* handle) {
  return handle == nullptr ? POEMPLAY_ERR_USAGE : handle->status;
}

const char* poemplay_message(const poemplay_handle* handle) {
  return handle == nullptr ? "no handle" : handle->message.c_str();
}

const char* poemplay_status_text(int status) {
  switch (status) {
    case POEMPLAY_OK:
      return "done";
    case POEMPLAY_ERR_USAGE:
      return "bad argument or value";
    case POEMPLAY_ERR_NOT_A_MODULE:
      return "not a four-channel module";
    case POEMPLAY_ERR_NO_INPUT:
      return "the input cannot be read";
    case POEMPLAY_ERR_REFUSED:
      return "a module the player does not play";
    case POEMPLAY_ERR_INTERNAL:
      return "internal error";
    default:
      return "unknown status";
  }
}

const char* poemplay_version(void) {
  return "1.0.0";
}

int poemplay_get_facts(const poemplay_handle* handle, poemplay_facts* facts) {
  if (handle == nullptr || facts == nullptr) return POEMPLAY_ERR_USAGE;
  if (!handle->module) return handle->status;  // opening failed: nothing was read
  return Guard(const_cast<poemplay_handle*>(handle), [&]() -> int {
    const poemplay::Prepared& p = *handle->module;
    const modfile::Module m = p.Read();
    *facts = poemplay_facts{};
    facts->plays = p.playable() ? 1 : 0;
    facts->refusal = p.code;
    CopyText(facts->reason, sizeof facts->reason, p.reason);
    if (m.header_complete) CopyText(facts->title, sizeof facts->title, m.title);
    CopyText(facts->signature, sizeof facts->signature, m.signature_text);
    if (m.header_complete) {
      facts->sample_count = m.sample_count;
      facts->song_length = m.song_length;
      facts->restart = m.restart;
      std::copy(m.orders.begin(), m.orders.end(), facts->orders);
      facts->patterns = m.highest_pattern + 1;
    }
    facts->file_bytes = p.bytes.size() - p.missing_bytes;
    facts->missing_bytes = p.missing_bytes;
    return POEMPLAY_OK;
  });
}

int poemplay_get_sample(const poemplay_handle* handle, int index, poemplay_sample* sample) {
  if (handle == nullptr || sample == nullptr) return POEMPLAY_ERR_USAGE;
  if (!handle->module) return handle->status;
  return Guard(const_cast<poemplay_handle*>(handle), [&]() -> int {
    const modfile::Module m = handle->module->Read();
    if (!m.header_complete || index < 0 || index >= static_cast<int>(m.samples.size())) {
      return POEMPLAY_ERR_USAGE;
    }
    const modfile::SampleHeader& s = m.samples[static_cast<size_t>(index)];
    *sample = poemplay_sample{};
    CopyText(sample->name, sizeof sample->name, s.name);
    sample->length = s.length_bytes();
    sample->loop_start = s.loop_start_bytes();
    sample->loop_length = s.loop_length_bytes();
    const int nibble = s.finetune & 0x0F;
    sample->finetune = nibble >= 8 ? nibble - 16 : nibble;
    sample->volume = s.volume;
    return POEMPLAY_OK;
  });
}

int poemplay_pass_seconds(poemplay_handle* handle, double* seconds) {
  if (handle == nullptr || seconds == nullptr) return POEMPLAY_ERR_USAGE;
  if (!handle->module) return handle->status;
  return Guard(handle, [&]() -> int {
    if (!handle->pass_s) {
      const poemplay::Outcome pass = poemplay::MeasurePass(*handle->module, handle->settings);
      if (pass.code != 0) return handle->Fail(pass.code, pass.reason);
      handle->pass_s = pass.report.pass_s;
    }
    *seconds = *handle->pass_s;
    return POEMPLAY_OK;
  });
}

int poemplay_get_format(const poemplay_handle* handle, poemplay_format* format) {
  if (handle == nullptr || format == nullptr) return POEMPLAY_ERR_USAGE;
  const poemplay::SoundFormat f = FormatOf(*handle);
  *format = poemplay_format{};
  format->rate_hz = f.rate_hz;
  format->exact_rate_hz = handle->settings.rate_hz != 0
                              ? double(handle->settings.rate_hz)
                              : poemplay::SourceRate_hz(handle->settings.card);
  format->channels = f.channels;
  format->bits = f.bits;
  format->frame_bytes = f.frame_bytes();
  const std::optional<uint64_t> frames = poemplay::PredictedFrames(handle->settings);
  format->frames = frames ? static_cast<int64_t>(*frames) : -1;
  return POEMPLAY_OK;
}

int poemplay_render(poemplay_handle* handle, void* buffer, size_t frames, size_t* written) {
  if (written != nullptr) *written = 0;
  if (handle == nullptr) return POEMPLAY_ERR_USAGE;
  if (handle->status != POEMPLAY_OK) return handle->status;
  if (buffer == nullptr) return Usage(handle, "no buffer given");
  if (frames == 0) return Usage(handle, "an empty buffer (0 frames)");
  poemplay_handle& h = *handle;
  return Guard(&h, [&]() -> int {
    if (!h.module->playable()) return h.Fail(h.module->code, h.module->reason);
    if (h.ended) return POEMPLAY_OK;
    if (!h.stream) {
      h.stream = std::make_unique<poemplay::Stream>(h.module, h.settings, !h.keep_channels);
    }
    const size_t got = h.stream->Read(buffer, frames);
    h.frames_out += got;
    if (written != nullptr) *written = got;
    if (got < frames && h.stream->ended()) {
      Ended(h);
      if (h.status != POEMPLAY_OK) {
        if (written != nullptr) *written = 0;
        return h.status;
      }
    }
    return POEMPLAY_OK;
  });
}

int poemplay_position(const poemplay_handle* handle, uint64_t* frames, double* seconds) {
  if (handle == nullptr) return POEMPLAY_ERR_USAGE;
  if (frames != nullptr) *frames = handle->frames_out;
  if (seconds != nullptr) {
    const double rate = handle->settings.rate_hz != 0
                            ? double(handle->settings.rate_hz)
                            : poemplay::SourceRate_hz(handle->settings.card);
    *seconds = double(handle->frames_out) / rate;
  }
  return POEMPLAY_OK;
}

int poemplay_get_report(const poemplay_handle* handle, poemplay_report* report) {
  if (handle == nullptr || report == nullptr) return POEMPLAY_ERR_USAGE;
  *report = poemplay_report{};
  report->pass_seconds = -1;
  report->ended = handle->ended ? 1 : 0;
  if (handle->ended) {
    report->pass_seconds = handle->outcome.report.pass_s;
    report->seconds = handle->outcome.report.length_s;
    report->passes = handle->outcome.report.passes;
    report->frames = handle->outcome.frames;
  }
  return handle->status;
}

const char* poemplay_effects(const poemplay_handle* handle) {
  return handle == nullptr ? "" : handle->effects.c_str();
}

int poemplay_get_limit(const poemplay_handle* handle, size_t index, const char** name,
                       uint64_t* count) {
  if (handle == nullptr || index >= handle->limits.size()) return POEMPLAY_ERR_USAGE;
  if (name != nullptr) *name = handle->limits[index].first.c_str();
  if (count != nullptr) *count = handle->limits[index].second;
  return POEMPLAY_OK;
}

const char* poemplay_note(const poemplay_handle* handle, size_t index) {
  if (handle == nullptr || index >= handle->notes.size()) return nullptr;
  return handle->notes[index].c_str();
}

}  // extern "C"
