/*
 * Plays a module through the player on a simulated PC and writes the sound card's output as a WAV
 * file, a trace or a summary. RunModrender checks input and output, then PlayOnMachine runs
 * RenderProgram inside a fresh machine. Timer interrupts pass through TapInterrupt, which follows
 * the song position and tells RenderSink where the render starts, how far it is settled and where
 * it ends. Settled samples flow from RenderSink to SoundEncoder and on to WavOutput. Program and
 * interrupt share one Session through g_session, so runs must not overlap.
 */
#include "tools/modrender/render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <system_error>

#include "driver/platform.h"
#include "tools/modfile/module_file.h"
#include "host/media/output_file.h"
#include "host/media/resampler.h"
#include "host/media/wav_writer.h"
#include "output/playback.h"
#include "pc/machine.h"
#include "player/module.h"
#include "player/state.h"

namespace host {

// RenderProgram polls this once per 10 ms of simulated time, and a nonzero value stops the run.
// PlayOnMachine reads the number again to choose the exit code, so it has to be the signal number
// and not a plain flag.
std::atomic<int> g_modrender_signal{0};

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kOutputRate_hz = 16100;  // the rate the show asks for
constexpr uint16_t kSbPort = 0x220;
constexpr uint16_t kGusPort = 0x240;
constexpr uint8_t kTimerVector = 0x08;
// DosFolder writes the module under this name and LoadModule opens it by the same one. It keeps to
// the 8.3 form of DOS.
constexpr const char* kDosName = "POEMTUNE.MOD";

pc::Subticks FromSeconds(double seconds) {
  return static_cast<pc::Subticks>(std::llround(seconds * pc::kSubticksPerSecond));
}

double ToSeconds(pc::Subticks time) {
  return double(time) / pc::kSubticksPerSecond;
}

// Takes plain decimal digits without sign or space. Nine digits give at most 999999999, which fits
// uint32_t, so v cannot overflow before the test against the limit. On failure `value` keeps what
// it had.
bool ParseCount(const std::string& text, uint32_t limit, uint32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > limit) return false;
  value = v;
  return true;
}

bool ParseSeconds(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The end check refuses trailing text such as "5s", errno refuses a number out of range such as
  // 1e999, and isfinite refuses "inf" and "nan", which strtod accepts.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// ---- Sound collected from the machine -------------------------------------

// Takes the card's output while the machine runs. Samples are held back
// until the song position shows that they belong to the render (a tick that
// does not end it has passed), so the render ends exactly at the first tick
// of the pass that is not wanted, whatever order the card delivers in.
class RenderSink : public pc::AudioSink {
 public:
  struct Sample {
    pc::Subticks time;
    int16_t left;  // the 8-bit level for the Sound Blaster
    int16_t right;
  };
  class Consumer {
   public:
    virtual ~Consumer() = default;
    // The pointer leads into pending_ or to a single sample passing through Accept, so it must not
    // be kept after the call.
    virtual void Take(const Sample* samples, size_t count) = 0;
  };

  // A null consumer is allowed, as for --info or a trace without output: the samples are dropped,
  // but the run is timed in the same way. The sink does not own the consumer.
  explicit RenderSink(Consumer* consumer) : consumer_(consumer) {}

  // Until this is called Accept drops everything, so sound from before the player's first
  // interrupt stays out of the file.
  void SetStart(pc::Subticks t0) {
    started_ = true;
    start_ = t0;
  }
  void SetEnd(pc::Subticks end) {
    end_known_ = true;
    end_ = end;
    // Hands over what lies before the end; the rest of pending_ belongs to the unwanted tick and
    // is thrown away. Samples that arrive later go through Accept one at a time.
    Commit(end);
    pending_.clear();
    head_ = 0;
  }
  // Everything before `time` belongs to the render.
  void Commit(pc::Subticks time) {
    // The scan stops at the first sample at or after `time`, so pending_ has to be in time order.
    // The comparison is strict: a sample stamped exactly at a tick is held back, since that tick
    // may turn out to end the render.
    size_t n = head_;
    while (n < pending_.size() && pending_[n].time < time) ++n;
    if (n > head_ && consumer_) consumer_->Take(pending_.data() + head_, n - head_);
    head_ = n;
    // Used samples are erased in bulk to keep the moves cheap. With 5000 of 8000 used, the other
    // 3000 move down; with 5000 of 12000 used, nothing is moved yet.
    if (head_ > 4096 && head_ * 2 > pending_.size()) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  // The rate the card's frames came at (0 before any came).
  uint32_t stereo_rate_hz() const { return stereo_rate_hz_; }

  void OnLevel8(pc::Subticks time, uint8_t level) override { Accept({time, level, level}); }
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override {
    if (rate_hz == 0) return;
    // The first nonzero rate is the one RunModrender puts into the header of a render that is not
    // resampled.
    if (stereo_rate_hz_ == 0) stereo_rate_hz_ = rate_hz;
    for (size_t j = 0; j < frame_count; ++j) {
      // Frame j of the run lies (frame_count - j) card periods before its end.
      const uint64_t back = static_cast<uint64_t>(frame_count - j);
      // Each time is worked out from the end of the run, so rounding errors do not add up; the
      // added half rate rounds to the nearest subtick. With 4 frames at 44100 Hz, frame 0 lies
      // 4/44100 s before end_time and frame 3 lies 1/44100 s before it.
      const pc::Subticks offset = static_cast<pc::Subticks>(
          (back * static_cast<uint64_t>(pc::kSubticksPerSecond) + rate_hz / 2) / rate_hz);
      const pc::Subticks time = end_time >= offset ? end_time - offset : 0;
      Accept({time, frames[2 * j], frames[2 * j + 1]});
    }
  }

 private:
  void Accept(const Sample& sample) {
    if (!started_ || sample.time < start_) return;
    if (end_known_) {
      // The card may deliver the last samples before the end only now.
      if (sample.time < end_ && consumer_) consumer_->Take(&sample, 1);
      return;
    }
    pending_.push_back(sample);
  }

  Consumer* consumer_;
  bool started_ = false;
  pc::Subticks start_ = 0;
  bool end_known_ = false;
  pc::Subticks end_ = 0;
  std::vector<Sample> pending_;
  // Index of the first sample in pending_ that has not been handed over.
  size_t head_ = 0;
  uint32_t stereo_rate_hz_ = 0;
};

// ---- The WAV file ----------------------------------------------------------

// A WAV file that is complete or absent: written under a temporary name and
// put in place at the end (a file), or assembled in a temporary file and
// copied out at the end (standard output).
class WavOutput {
 public:
  // Early returns in RunModrender leave the cleanup to this call. It also runs on an object that
  // was never opened, as with --trace alone, and then goes to file_.Abort().
  ~WavOutput() { Abort(); }
  bool Open(const std::string& path, int stdout_fd, std::string& error) {
    to_stdout_ = path == "-";
    stdout_fd_ = stdout_fd;
    if (!to_stdout_) return file_.Open(path, error);
    // The WAV header comes first and holds the data size, and standard output may be a pipe that
    // cannot be rewound, so the sound has to be stored until its length is known. A file from
    // std::tmpfile disappears when it is closed.
    temp_ = std::tmpfile();
    if (!temp_) {
      error = std::string("cannot make a temporary file: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  bool Append(const void* data, size_t bytes, std::string& error) {
    // A failure sticks: later calls return without touching `error`, so the first message is kept.
    if (failed_) return false;
    if (!to_stdout_) {
      failed_ = !file_.Append(data, bytes, error);
      return !failed_;
    }
    if (std::fwrite(data, 1, bytes, temp_) != bytes) {
      error = std::string("writing a temporary file failed: ") + std::strerror(errno);
      failed_ = true;
      return false;
    }
    temp_bytes_ += bytes;
    return true;
  }
  bool Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz, bool force, std::string& error) {
    if (failed_) {
      Abort();
      return false;
    }
    if (!to_stdout_) return file_.Finish(channels, bits, rate_hz, force, error);
    // An incomplete last frame is left out. Stereo at 16 bits has a block of 4 bytes, so 4003
    // collected bytes give 4000 bytes of data.
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    const uint64_t data = temp_bytes_ - temp_bytes_ % block;
    // Sizes in a WAV header are 32-bit, and 44 bytes are kept free for the header. The test has to
    // come before the cast to uint32_t below, which would cut a larger number.
    if (data > 0xFFFFFFFFull - 44) {
      error = "the sound passes the 4 GiB limit of a WAV file";
      Abort();
      return false;
    }
    uint8_t h[kWavHeaderBytes];
    BuildWavHeader(h, channels, bits, rate_hz, static_cast<uint32_t>(data));
    // Flushing and rewinding come before the header is sent, so a late write error of the
    // temporary file shows up while standard output has still received nothing.
    bool ok =
        std::fflush(temp_) == 0 && std::fseek(temp_, 0, SEEK_SET) == 0 && WriteAll(h, sizeof h);
    std::vector<uint8_t> chunk(1 << 16);
    uint64_t left = data;
    while (ok && left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      ok = std::fread(chunk.data(), 1, want, temp_) == want && WriteAll(chunk.data(), want);
      left -= want;
    }
    if (!ok) error = std::string("writing to standard output failed: ") + std::strerror(errno);
    std::fclose(temp_);
    // Cleared so that Abort, which the destructor calls, does not close the file a second time.
    temp_ = nullptr;
    return ok;
  }
  void Abort() {
    if (temp_) {
      std::fclose(temp_);
      temp_ = nullptr;
    }
    if (!to_stdout_) file_.Abort();
  }

 private:
  bool WriteAll(const uint8_t* data, size_t bytes) {
    // write may take fewer bytes than asked, as on a pipe, so the loop goes on from where it
    // stopped. A call broken off by a signal before any byte went out is made again.
    while (bytes > 0) {
      const ssize_t n = write(stdout_fd_, data, bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      bytes -= static_cast<size_t>(n);
    }
    return true;
  }

  bool to_stdout_ = false;
  int stdout_fd_ = 1;
  WavWriter file_;
  std::FILE* temp_ = nullptr;
  uint64_t temp_bytes_ = 0;
  bool failed_ = false;
};

// Turns the collected samples into the file's sample data: the exact bytes
// or frames of the card, or a band-limited resampling to the asked rate.
class SoundEncoder : public RenderSink::Consumer {
 public:
  // A rate_hz of 0 means no resampling. The encoder does not own `out`, which must live as long as
  // the encoder is used.
  SoundEncoder(WavOutput* out, bool level8, uint32_t rate_hz)
      : out_(out), level8_(level8), rate_hz_(rate_hz) {}

  void Take(const RenderSink::Sample* samples, size_t count) override {
    // After a failed write the samples are dropped while the machine plays on; RunModrender looks
    // at error() when the run is over.
    if (!error_.empty()) return;
    bytes_.clear();
    if (rate_hz_ == 0) {
      for (size_t i = 0; i < count; ++i) {
        if (level8_) {
          // The left field holds the card's level from 0 to 255, which is already the unsigned
          // form of 8-bit WAV data.
          bytes_.push_back(static_cast<uint8_t>(samples[i].left));
        } else {
          PutFrame(samples[i].left, samples[i].right);
        }
      }
    } else {
      if (!resampler_.configured()) return;  // set up by Configure
      // Room for 512 mono samples or 256 stereo frames. The size is even, so a push never splits a
      // stereo frame.
      float in[2 * 256];
      size_t n = 0;
      for (size_t i = 0; i < count; ++i) {
        if (level8_) {
          // Centres the unsigned level on zero: 0 becomes -1.0, 128 becomes 0 and 255 becomes
          // about 0.992.
          in[n++] = static_cast<float>(samples[i].left - 128) / 128.0f;
        } else {
          in[n++] = static_cast<float>(samples[i].left) / 32768.0f;
          in[n++] = static_cast<float>(samples[i].right) / 32768.0f;
        }
        if (n == sizeof in / sizeof in[0] || i + 1 == count) {
          // Push counts frames, not floats, hence the division by the channel count. A full stereo
          // buffer of 512 floats is 256 frames.
          resampler_.Push(in, n / static_cast<size_t>(channels()));
          n = 0;
          Drain();
        }
      }
    }
    frames_in_ += count;
    if (!bytes_.empty()) out_->Append(bytes_.data(), bytes_.size(), error_);
  }

  // Sets the resampler up for a source at `source_rate_hz`.
  void Configure(double source_rate_hz) {
    source_rate_hz_ = source_rate_hz;
    // Take drops samples while the resampler is not configured, so RunModrender calls this before
    // the machine runs.
    if (rate_hz_ != 0) resampler_.Configure(source_rate_hz, rate_hz_, channels());
  }
  // Plays out the resampler so the file is as long as the input.
  void Finish() {
    if (rate_hz_ == 0 || !resampler_.configured() || !error_.empty()) return;
    bytes_.clear();
    // Length of the resampled sound in frames: 441000 frames at 44100 Hz become 480000 at 48000
    // Hz, which is 10 s either way.
    const uint64_t wanted =
        static_cast<uint64_t>(std::llround(double(frames_in_) * rate_hz_ / source_rate_hz_));
    // The filter needs input on both sides of an output frame, so silence stands in for what would
    // follow the last sample. The limit given to Drain cuts off frames beyond the wanted length.
    resampler_.PushSilence(static_cast<size_t>(resampler_.half_width()) + 2);
    Drain(wanted);
    if (!bytes_.empty()) out_->Append(bytes_.data(), bytes_.size(), error_);
  }
  int channels() const { return level8_ ? 1 : 2; }
  // Drain writes 16-bit samples for either card, so 8 bits remain for Sound Blaster bytes that are
  // passed on unchanged.
  uint16_t bits() const { return rate_hz_ == 0 && level8_ ? 8 : 16; }
  const std::string& error() const { return error_; }

 private:
  void PutFrame(int16_t left, int16_t right) {
    for (int16_t v : {left, right}) {
      const auto u = static_cast<uint16_t>(v);
      // Low byte first, as WAV data needs it, whatever the byte order of the host.
      bytes_.push_back(static_cast<uint8_t>(u));
      bytes_.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  void Drain(uint64_t limit = UINT64_MAX) {
    float out[2 * 256];
    for (;;) {
      // The limit is a total for the whole render, not for this call. Taking the smaller value
      // first keeps the unsigned subtraction from wrapping once frames_out() has passed the limit.
      const uint64_t room = limit - std::min(limit, resampler_.frames_out());
      if (room == 0) return;
      const size_t got = resampler_.Pull(out, static_cast<size_t>(std::min<uint64_t>(room, 256)));
      if (got == 0) return;
      for (size_t i = 0; i < got * static_cast<size_t>(channels()); ++i) {
        // A value of 1.0 gives 32768, one more than int16_t can hold, and a band-limited filter
        // can overshoot further, so clamping has to come before the cast.
        const float v = std::clamp(out[i] * 32768.0f, -32768.0f, 32767.0f);
        const auto s = static_cast<int16_t>(std::lrint(v));
        const auto u = static_cast<uint16_t>(s);
        bytes_.push_back(static_cast<uint8_t>(u));
        bytes_.push_back(static_cast<uint8_t>(u >> 8));
      }
    }
  }

  WavOutput* out_;
  bool level8_;
  uint32_t rate_hz_;
  double source_rate_hz_ = 0;
  Resampler resampler_;
  uint64_t frames_in_ = 0;
  std::vector<uint8_t> bytes_;
  std::string error_;
};

// ---- The program the machine runs ------------------------------------------

struct Session {
  // What to do.
  RenderDevice device = RenderDevice::kSoundBlaster;
  uint16_t volume = 64;
  double seconds = 0;
  uint32_t loops = 1;
  std::ostream* trace = nullptr;
  RenderSink* sink = nullptr;
  std::function<void(double fraction, double at_s)> progress;
  // How it goes.
  pc::Machine* machine = nullptr;
  // The player's own timer handler, which TapInterrupt calls on each interrupt.
  InterruptHandler inner = nullptr;
  bool started = false;
  pc::Subticks t0 = 0;
  pc::Subticks end = 0;
  // Set at the first interrupt when --seconds gives the length, otherwise when the render ends.
  bool end_known = false;
  bool done = false;
  bool interrupted = false;
  // False until the first row has started, so that entering the first order is not taken for a
  // return to an earlier one.
  bool have_row = false;
  uint16_t last_order = 0;
  RenderReport report;
  // Why the player could not play the module, when it could not.
  std::string failure;
  int failure_code = 0;
};

// The program and the interrupt handler take no arguments, so they reach the session through this
// pointer. PlayOnMachine sets it before Run and clears it afterwards.
Session* g_session = nullptr;

std::string CellText(const uint8_t* cell) {
  char text[16];
  // A cell holds sample, note, effect and parameter, with the effect in the low four bits of its
  // byte. Sample 5 with effect byte 0x0C and parameter 0x40 prints as the note and then "05 C40".
  // Effect 0 with a parameter is an arpeggio and is printed; without one it does nothing and
  // becomes dots.
  const uint8_t effect = cell[2] & 0x0F;
  if (effect == 0 && cell[3] == 0) {
    std::snprintf(text, sizeof text, "%s %02u ...", NoteName(cell[1]).c_str(), cell[0]);
  } else {
    std::snprintf(text, sizeof text, "%s %02u %X%02X", NoteName(cell[1]).c_str(), cell[0], effect,
                  cell[3]);
  }
  // Sample 0 names no sample and is shown as dashes. Positions 4 and 5 are its two digits as long
  // as NoteName gives three characters.
  if (cell[0] == 0) {
    text[4] = '-';
    text[5] = '-';
  }
  return text;
}

// The row a tick has just started: its order, pattern and row number as the
// song position advanced to them, before the row's own effects (a position
// jump, a pattern break, a pattern loop) moved Row and OrderIndex on.
void TraceRow(Session& s, pc::Subticks now, uint16_t order, uint16_t row) {
  char head[64];
  std::snprintf(head, sizeof head, "%9.3f  %3u  %3u  %2u", ToSeconds(now - s.t0), order,
                PlayerState.CurrentPattern, row);
  std::string line = head;
  const uint16_t pattern = PlayerState.CurrentPattern;
  // A pattern number outside the table, or a pattern with a zero segment, has no cells to read;
  // the line then ends after the row number.
  if (pattern < kMaxPatterns && Song.PatternData[pattern].segment != 0) {
    const FarPtr block = Song.PatternData[pattern];
    const uint8_t* memory = s.machine->memory();
    for (int c = 0; c < kChannelCount; ++c) {
      // A row takes 16 bytes, and the mask keeps its start within the 1024 bytes of a pattern. Row
      // 5 has RowOffset 0x50, so its third cell (c = 2) lies at 0x58 from the start of the block.
      const uint16_t at =
          static_cast<uint16_t>(block.offset + (PlayerState.RowOffset & 0x3F0) + 4 * c);
      uint8_t cell[4];
      for (int b = 0; b < 4; ++b) {
        cell[b] = memory[pc::Machine::Linear(block.segment, static_cast<uint16_t>(at + b))];
      }
      line += " | " + CellText(cell);
    }
  }
  *s.trace << line << "\n";
}

void EndRender(Session& s, pc::Subticks at) {
  // Ends the loop in RenderProgram and the tracking in TapInterrupt. The time `at` may lie before
  // the current one, as it does with --seconds.
  s.done = true;
  s.end_known = true;
  s.end = at;
  s.sink->SetEnd(at);
}

// A tick has just run at `now`; `row_before` and `order_before` are the song
// position it started from.
void OnTick(Session& s, pc::Subticks now, uint16_t row_before, uint16_t order_before) {
  if (PlayerState.Tick != 0) {
    s.sink->Commit(now);
    return;
  }
  // A row starts. It enters an order when the row count ran past 63, as
  // after the last row, a pattern break or a position jump; the order is the
  // next one, back to 0 at the song's length or past the order table.
  const bool entered_order = static_cast<uint16_t>(row_before + 1) > 63;
  uint16_t order = order_before;
  if (entered_order) {
    // In a song of 4 orders, order 3 leads to 4 and so back to 0. The cast lets an index of 0xFFFF
    // lead to order 0 as well.
    order = static_cast<uint16_t>(order_before + 1);
    if (order == Song.SongLength || order >= 128) order = 0;
  }
  const uint16_t row = static_cast<uint16_t>((PlayerState.RowOffset & 0x3F0) >> 4);
  // Entering the same order again also ends a pass, so a song that keeps jumping to its last order
  // still comes to an end. A jump forward does not count.
  if (entered_order && s.have_row && order <= s.last_order) {
    ++s.report.passes;
    if (s.report.passes == 1) s.report.pass_s = ToSeconds(now - s.t0);
    if (s.trace) {
      char text[96];
      std::snprintf(text, sizeof text, "--- pass %u ends; the order list starts again at %.3f s",
                    s.report.passes, ToSeconds(now - s.t0));
      *s.trace << text << "\n";
    }
    // Decided before the row is counted, traced or committed, so the first row of an unwanted pass
    // stays out of the report and the sound. With loops at 2, the first return plays on and the
    // second ends here.
    if (s.seconds == 0 && s.report.passes >= s.loops) {
      EndRender(s, now);
      return;
    }
  }
  s.have_row = true;
  s.last_order = order;
  ++s.report.rows;
  if (s.trace) TraceRow(s, now, order, row);
  s.sink->Commit(now);
}

// Runs the player's handler and follows the song position.
void TapInterrupt() {
  Session& s = *g_session;
  // Read before the handler runs, so that what this interrupt puts out counts as part of the tick
  // that starts here and not as sound before it.
  const pc::Subticks now = s.machine->now_subticks();
  // The first interrupt is time 0 of the render. The start is set before the handler runs, so the
  // first sound it makes is kept.
  if (!s.started) {
    s.started = true;
    s.t0 = now;
    s.sink->SetStart(now);
    if (s.seconds > 0) {
      s.end_known = true;
      s.end = now + FromSeconds(s.seconds);
    }
  }
  const bool software = s.device == RenderDevice::kSoundBlaster;
  // On the Sound Blaster the timer fires once per output byte, and a tick is due when the
  // countdown stands at 1; on the other card each interrupt is a tick. The countdown, row and
  // order are read now because the handler moves them on.
  const bool tick_due = !software || PlayerState.SampleCountdown == 1;
  const uint16_t row_before = PlayerState.Row;
  const uint16_t order_before = PlayerState.OrderIndex;
  s.inner();
  // Interrupts keep coming while RenderProgram waits its last 0.05 s. The player still has to run
  // then, but the position is no longer followed.
  if (s.done) return;
  if (s.end_known && now >= s.end) {
    // The end is the asked time and not `now`, so the length is exact even though this interrupt
    // comes a little later.
    EndRender(s, s.end);
    return;
  }
  if (!s.end_known && s.seconds == 0 && now - s.t0 >= FromSeconds(kModrenderLongest_s)) {
    s.report.hit_longest = true;
    EndRender(s, now);
    return;
  }
  if (tick_due) OnTick(s, now, row_before, order_before);
}

double Progress(const Session& s) {
  if (!s.started) return 0;
  const double at = ToSeconds(s.machine->now_subticks() - s.t0);
  if (s.seconds > 0) return std::min(1.0, at / s.seconds);
  const double in_pass =
      Song.SongLength > 0 ? std::min(1.0, double(PlayerState.OrderIndex) / Song.SongLength) : 0;
  // With 2 loops, one pass done and order 8 of 16 reached, this is (1 + 0.5) / 2 = 0.75.
  return std::min(1.0, (s.report.passes + in_pass) / double(s.loops));
}

void RenderProgram() {
  Session& s = *g_session;
  pc::Machine& m = *s.machine;
  // The player's state is global to the process, and --info together with -o plays the module
  // twice, so each run starts by clearing it.
  ClearPlayerGlobals();
  const bool gus = s.device == RenderDevice::kGus;
  if (SelectDevice(gus ? 2 : 1, gus ? kGusPort : kSbPort) == 0) {
    s.failure = "the simulated sound card did not answer";
    s.failure_code = kModrenderRefused;
    return;
  }
  PlayerState.MasterVolume = s.volume;
  if (LoadModule(kDosName) == 0) {
    s.failure =
        "the player could not load it (it does not fit in the simulated PC's memory or "
        "goes beyond the player's limits)";
    s.failure_code = kModrenderRefused;
    return;
  }
  // The tap goes in before the first interrupt can reach the player.
  const bool were_enabled = DisableInterrupts();
  const uint16_t playing = StartPlayback(kOutputRate_hz);
  // Read after StartPlayback, when the vector holds the player's handler. `inner` must be set
  // before the tap goes in, because TapInterrupt calls it without a check.
  s.inner = GetInterruptVector(kTimerVector);
  if (playing != 0) SetInterruptVector(kTimerVector, TapInterrupt);
  RestoreInterrupts(were_enabled);
  if (playing == 0) {
    s.failure = "the player did not start";
    s.failure_code = kModrenderRefused;
    StopPlayback();
    return;
  }
  s.report.started = true;
  // Interrupts run while the machine waits, so the step bounds how late, in simulated time, the
  // loop notices `done` or a signal.
  const pc::Subticks step = FromSeconds(0.01);
  auto last_report = std::chrono::steady_clock::now();
  while (!s.done) {
    if (g_modrender_signal.load(std::memory_order_relaxed) != 0) {
      s.interrupted = true;
      break;
    }
    m.WaitUntil(m.now_subticks() + step);
    if (s.progress) {
      const auto now = std::chrono::steady_clock::now();
      // Spaced by the host's clock, since simulated time can run faster or slower than real time.
      if (now - last_report > std::chrono::milliseconds(100)) {
        last_report = now;
        s.progress(Progress(s), s.started ? ToSeconds(m.now_subticks() - s.t0) : 0);
      }
    }
  }
  // Let the card render past the end before it is stopped.
  m.WaitUntil(m.now_subticks() + FromSeconds(0.05));
  StopPlayback();
}

// ---- Files -----------------------------------------------------------------

// A private folder for the DOS side, removed with its contents.
class DosFolder {
 public:
  ~DosFolder() {
    // path_ stays empty until mkdtemp has succeeded, so a failed Create does not lead to the
    // removal of a folder it did not make.
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  bool Create(const std::vector<uint8_t>& module, std::string& error) {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "modrender-XXXXXX").string();
    if (ec || mkdtemp(pattern.data()) == nullptr) {
      error = "cannot make a temporary folder";
      return false;
    }
    // Stored before the file is written, so the destructor also clears up after a failed write.
    path_ = pattern;
    std::ofstream out(fs::path(path_) / kDosName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(module.data()),
              static_cast<std::streamsize>(module.size()));
    // Closing flushes the buffer, so the test below also catches an error, such as a full disk,
    // that appears at the last moment.
    out.close();
    if (!out) {
      error = "cannot write a temporary copy of the module";
      return false;
    }
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads the whole input, at most one byte more than any module can have.
int ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = std::string("cannot open it: ") + std::strerror(errno);
    return kModrenderNoInput;
  }
  // On POSIX systems a folder can often be opened for reading and fails at the first read, so it
  // is told apart here with a clearer message.
  if (S_ISDIR(st.st_mode)) {
    error = "it is a folder, not a file";
    return kModrenderNoInput;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::string("cannot open it: ") + std::strerror(errno);
    return kModrenderNoInput;
  }
  bytes.clear();
  std::vector<uint8_t> chunk(1 << 16);
  while (bytes.size() <= kLargestModuleBytes) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
    // A short fread means the end of the file or an error; ferror below tells which.
    if (got < chunk.size()) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    error = std::string("cannot read it: ") + std::strerror(errno);
    return kModrenderNoInput;
  }
  return 0;
}

struct RunResult {
  int code = 0;  // 0, or the exit code of a failure
  std::string error;
  RenderReport report;
};

// Plays the module on a fresh machine; `sink` gets the card's output.
RunResult PlayOnMachine(const std::vector<uint8_t>& module, const ModrenderOptions& options,
                        std::ostream* trace, RenderSink& sink,
                        const std::function<void(double, double)>& progress) {
  RunResult result;
  // Declared before the machine and so destroyed after it: the folder exists as long as the
  // machine that uses it.
  DosFolder folder;
  if (!folder.Create(module, result.error)) {
    result.code = kModrenderOutputFailed;
    return result;
  }
  pc::MachineConfig config;
  config.dos_directory = folder.path();
  // A fixed start for the simulated clock keeps the host's date and time out of the render. tm_mon
  // counts from 0 and tm_year from 1900.
  std::tm start{};
  start.tm_year = 95;
  start.tm_mon = 5;
  start.tm_mday = 14;
  start.tm_hour = 20;
  start.tm_min = 15;
  config.rtc_start = start;
  // Empty input and a string for output keep the simulated console away from the real one.
  std::istringstream no_input;
  std::ostringstream console;
  config.console_in = &no_input;
  config.console_out = &console;
  config.sb.port = kSbPort;
  config.gus.port = kGusPort;
  pc::Machine machine(config);
  machine.SetAudioSink(&sink);

  Session session;
  session.device = options.device;
  session.volume = options.volume;
  session.seconds = options.seconds;
  session.loops = options.loops;
  session.trace = trace;
  session.sink = &sink;
  session.progress = progress;
  session.machine = &machine;
  g_session = &session;
  const int code = machine.Run(RenderProgram);
  // The sink belongs to the caller and the session is a local, so both links are cut before this
  // function returns.
  machine.SetAudioSink(nullptr);
  g_session = nullptr;

  result.report = session.report;
  if (session.end_known && session.started)
    result.report.length_s = ToSeconds(session.end - session.t0);
  // A signal takes precedence over the player's failure, and that over the program's exit code.
  if (session.interrupted) {
    const int signal = g_modrender_signal.load();
    result.code = signal == SIGTERM ? kModrenderSigterm : kModrenderSigint;
    result.error = "stopped";
  } else if (!session.failure.empty()) {
    result.code = session.failure_code;
    result.error = session.failure;
  } else if (code != 0) {
    // The loader ends the program when the file breaks off; the inspection
    // before should have caught that.
    result.code = code == 100 ? kModrenderNotAModule : kModrenderRefused;
    result.error = "the simulated program ended with run-time error " + std::to_string(code);
  }
  return result;
}

// The Sound Blaster's byte rate: one byte per timer interrupt.
double SbByteRate() {
  // The timer divides its clock by a whole number, so the true rate differs from the one asked
  // for. With the PC's clock of about 1193182 Hz, 16100 Hz gives a divisor of 74 and so about
  // 16124.1 Hz.
  const uint32_t divisor = pc::kPitHz / kOutputRate_hz;
  return double(pc::kPitHz) / divisor;
}

void PrintInfo(std::ostream& out, const std::string& path, const ModuleSummary& m,
               const RenderReport& pass, RenderDevice device) {
  char line[160];
  out << "File:         " << path << " (" << m.file_bytes << " bytes)\n";
  out << "Title:        \"" << m.title << "\"\n";
  out << "Format:       " << m.sample_count << " samples";
  if (m.sample_count == 31) out << ", signature \"" << m.signature << "\"";
  out << "\n";
  std::snprintf(line, sizeof line, "Song length:  %d orders (restart byte %d)\n", m.song_length,
                m.restart);
  out << line;
  out << "Orders:      ";
  for (int i = 0; i < std::min(m.song_length, 128); ++i) out << " " << int(m.orders[i]);
  out << "\n";
  std::snprintf(line, sizeof line, "Patterns:     %d (0 to %d)\n", m.highest_pattern + 1,
                m.highest_pattern);
  out << line;
  out << "Samples:\n";
  out << "   #  name                      length  loop start  loop length  finetune  volume\n";
  for (size_t i = 0; i < m.samples.size(); ++i) {
    const ModuleSample& s = m.samples[i];
    // An empty slot that has a name is still printed, because modules often carry text in their
    // sample names.
    if (s.length_bytes == 0 && s.name.empty()) continue;
    // The finetune is a signed 4-bit number: 7 stays 7, 8 becomes -8 and 15 becomes -1.
    const int finetune = (s.finetune & 0x0F) >= 8 ? (s.finetune & 0x0F) - 16 : (s.finetune & 0x0F);
    // A loop length of one word, 2 bytes, is the format's usual way to say that a sample does not
    // loop.
    const bool looped = s.loop_length_bytes >= 3;
    char loop_start[16] = "-";
    char loop_length[16] = "-";
    if (looped) {
      std::snprintf(loop_start, sizeof loop_start, "%u", s.loop_start_bytes);
      std::snprintf(loop_length, sizeof loop_length, "%u", s.loop_length_bytes);
    }
    std::snprintf(line, sizeof line, "  %2zu  %-22.22s  %8u  %10s  %11s  %+8d  %6u\n", i + 1,
                  s.name.c_str(), s.length_bytes, loop_start, loop_length, finetune, s.volume);
    out << line;
  }
  const char* card = device == RenderDevice::kGus ? "Gravis UltraSound" : "Sound Blaster";
  if (pass.pass_s >= 0) {
    std::snprintf(line, sizeof line,
                  "One pass:     %.3f s on the %s (then the order list starts again)\n",
                  pass.pass_s, card);
  } else {
    std::snprintf(line, sizeof line,
                  "One pass:     the order list did not start again within %.0f s on the %s\n",
                  kModrenderLongest_s, card);
  }
  out << line;
}

void DrawProgress(std::ostream& err, double fraction, double at_s) {
  constexpr int kWidth = 30;
  // Adding 0.5 rounds to the nearest mark, so 0.25 of 30 gives 8. The fraction has to lie between
  // 0 and 1, which Progress keeps to.
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  char text[96];
  // The carriage return makes each bar draw over the last one. The text is 49 columns wide, and
  // RunModrender wipes it with 50 blanks, so a wider bar needs more blanks there.
  std::snprintf(text, sizeof text, "\r[%s] %3d%%  %8.1f s", bar.c_str(),
                static_cast<int>(fraction * 100 + 0.5), at_s);
  err << text << std::flush;
}

}  // namespace

bool ParseModrenderOptions(const std::vector<std::string>& args, ModrenderOptions& options,
                           std::string& error) {
  // Options are gathered in a local copy and stored on success, so `options` is unchanged when an
  // argument is refused.
  ModrenderOptions o;
  bool seconds_set = false;
  bool loops_set = false;
  bool only_inputs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The test for an empty argument has to come before arg[0]. A lone "-" in this place is an
    // input name; after -o it is consumed by `take` and does not get here.
    if (only_inputs || arg == "-" || arg.empty() || arg[0] != '-') {
      if (!o.input.empty()) {
        error = "one module at a time: \"" + o.input + "\" and \"" + arg + "\"";
        return false;
      }
      if (arg.empty()) {
        error = "empty module file name";
        return false;
      }
      o.input = arg;
      continue;
    }
    if (arg == "--") {
      only_inputs = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    if (arg.compare(0, 2, "--") == 0) {
      // "--rate=48000" splits into name and value. A short option has no such form: "-o=x" stays
      // whole and is refused as unknown.
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inline_value = true;
      }
    }
    auto take = [&]() {
      if (inline_value) return true;
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      // Moving i on consumes the next argument whatever it looks like, which is what lets "-o -"
      // work.
      value = args[++i];
      return true;
    };
    auto flag = [&](bool& target) {
      if (inline_value) {
        error = name + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    bool ok = true;
    if (name == "-o" || name == "--output") {
      ok = take();
      if (ok && value.empty()) {
        error = name + ": empty file name";
        return false;
      }
      o.output = value;
    } else if (name == "--device") {
      if (!take()) return false;
      if (value == "sb") {
        o.device = RenderDevice::kSoundBlaster;
      } else if (value == "gus") {
        o.device = RenderDevice::kGus;
      } else {
        error = "--device wants sb or gus, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--rate") {
      if (!take()) return false;
      // ParseCount checks the upper bound and the second test the lower one. As 0 is refused, it
      // stays free to mean no resampling.
      if (!ParseCount(value, 192000, o.rate_hz) || o.rate_hz < 8000) {
        error = "--rate wants a rate in Hz from 8000 to 192000, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--seconds") {
      if (!take()) return false;
      // A length of 0 has to be refused because the session reads it as no time limit.
      if (!ParseSeconds(value, o.seconds) || o.seconds <= 0 || o.seconds > 86400) {
        error = "--seconds wants a length above 0 and up to 86400, got \"" + value + "\"";
        return false;
      }
      seconds_set = true;
    } else if (name == "--loops") {
      if (!take()) return false;
      if (!ParseCount(value, 1000, o.loops) || o.loops < 1) {
        error = "--loops wants a count from 1 to 1000, got \"" + value + "\"";
        return false;
      }
      loops_set = true;
    } else if (name == "--volume") {
      if (!take()) return false;
      uint32_t v = 0;
      if (!ParseCount(value, 64, v)) {
        error = "--volume wants 0 to 64, got \"" + value + "\"";
        return false;
      }
      o.volume = static_cast<uint16_t>(v);
    } else if (name == "--info") {
      ok = flag(o.info);
    } else if (name == "--trace") {
      ok = flag(o.trace);
    } else if (name == "--force") {
      ok = flag(o.force);
    } else if (name == "--help" || name == "-h") {
      ok = flag(o.help);
    } else {
      error = "unknown option \"" + arg + "\" (see --help)";
      return false;
    }
    if (!ok) return false;
  }
  // Help skips the checks below, so it works without an input file. A bad option elsewhere on the
  // line still fails in the loop.
  if (o.help) {
    options = o;
    return true;
  }
  if (seconds_set && loops_set) {
    error = "--seconds and --loops both say when to stop; give one";
    return false;
  }
  if (o.input.empty()) {
    error = "no module file named (see --help)";
    return false;
  }
  if (o.output.empty() && !o.info && !o.trace) {
    error = "nothing to do: name the output with -o FILE.wav (or -), or ask for --info or --trace";
    return false;
  }
  if (o.output == "-" && (o.info || o.trace)) {
    error = "-o - writes the sound to standard output, which --info and --trace also use";
    return false;
  }
  if (o.rate_hz != 0 && o.output.empty()) {
    error = "--rate needs an output (-o)";
    return false;
  }
  options = o;
  return true;
}

// The ranges, defaults and exit codes in this text repeat values used in the code, so a change
// there has to be made here too. The longest time is inserted from its constant.
std::string ModrenderUsage() {
  return R"(Usage: modrender [options] FILE.mod -o OUT.wav
       modrender --info FILE.mod
       modrender --trace FILE.mod

Plays a four-channel module through the poem show's player on the simulated
PC, as the show does, and writes what the sound card puts out as a WAV file.

  -o, --output FILE   the WAV file; "-" writes it to standard output. An
                      existing file is replaced only with --force; the file
                      is written under a temporary name and appears only when
                      complete
  --device sb|gus     sb (default): the Sound Blaster's 8-bit mono stream,
                      byte for byte, one byte per timer interrupt (16124 Hz);
                      gus: the Gravis UltraSound's 16-bit stereo at 44100 Hz
  --rate HZ           resample to HZ (8000 to 192000), band-limited, 16-bit
  --loops N           stop when the order list has played N times (default 1):
                      at the row where the song position comes back to an
                      earlier order
  --seconds S         stop after S seconds instead
  --volume V          the player's master volume, 0 to 64 (default 64; the
                      show plays at 35)
  --info              print the module's header and the length of one pass
  --trace             print one line per row played: time, order, pattern,
                      row and the four cells (note, sample, effect)
  --force             replace an existing output file
  --help              this text

A render that no --seconds bounds stops after )" +
         std::to_string(static_cast<int>(kModrenderLongest_s)) +
         R"( s at most. A progress bar is drawn
on standard error when it is a terminal.

Exit codes:
  0    done
  64   bad option or value
  65   the file is not a four-channel module (empty, cut short, too large,
       another format)
  66   the file cannot be opened or read (missing, a folder, no permission)
  67   a module the player does not play (6 or 8 channels, song length 0,
       pattern numbers above 99, samples of 64 KiB or more, too large for
       the simulated PC's memory)
  73   the output file exists (use --force), is not a plain file (a device
       or a pipe), or appeared while the module was rendered
  74   the output cannot be written (missing folder, no permission, disk full)
  130  stopped by SIGINT, 143 stopped by SIGTERM: no output file is left
)";
}

int RunModrender(const ModrenderOptions& options, const ModrenderStreams& streams) {
  std::ostream& err = *streams.err;
  std::vector<uint8_t> bytes;
  std::string error;
  int code = ReadInput(options.input, bytes, error);
  if (code != 0) {
    err << "modrender: \"" << options.input << "\": " << error << "\n";
    return code;
  }
  const ModuleSummary summary = InspectModule(bytes);
  if (summary.verdict != ModuleVerdict::kPlayable) {
    err << "modrender: \"" << options.input << "\": " << summary.reason << "\n";
    return summary.verdict == ModuleVerdict::kRefused ? kModrenderRefused : kModrenderNotAModule;
  }
  const bool writes = !options.output.empty();
  if (options.output == "-" && isatty(streams.stdout_fd) == 1) {
    err << "modrender: -o - would write the WAV file to the terminal; redirect standard output\n";
    return kModrenderUsage;
  }
  // Tested before the render, so that a long run is not spent on a file that cannot be put in
  // place. Finish gets `force` as well, because a file may appear in the meantime.
  if (writes && options.output != "-" && !CheckOutputPath(options.output, options.force, error)) {
    err << "modrender: " << error << "\n";
    // symlink_status looks at the link itself, so a link whose target is missing counts as an
    // existing file.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(options.output));
    return exists && !std::filesystem::is_directory(options.output) ? kModrenderOutputExists
                                                                    : kModrenderOutputFailed;
  }

  if (options.info) {
    ModrenderOptions one_pass = options;
    // One pass is measured whatever --seconds and --loops say, and the sink without a consumer
    // throws the sound away.
    one_pass.seconds = 0;
    one_pass.loops = 1;
    RenderSink sink(nullptr);
    RunResult pass = PlayOnMachine(bytes, one_pass, nullptr, sink, nullptr);
    if (pass.code != 0) {
      err << "modrender: \"" << options.input << "\": " << pass.error << "\n";
      return pass.code;
    }
    PrintInfo(*streams.out, options.input, summary, pass.report, options.device);
    // When an output or a trace is wanted too, the module is played again on a new machine with
    // the options as given.
    if (!writes && !options.trace) return 0;
  }

  // The encoder points to wav and the sink to the encoder, so this order of declaration lets each
  // outlive its user.
  WavOutput wav;
  const bool level8 = options.device == RenderDevice::kSoundBlaster;
  SoundEncoder encoder(&wav, level8, options.rate_hz);
  // The resampler needs the source rate before the card has delivered a frame, so it is stated
  // here and not taken from the sink.
  encoder.Configure(level8 ? SbByteRate() : 44100.0);
  if (writes && !wav.Open(options.output, streams.stdout_fd, error)) {
    err << "modrender: " << error << "\n";
    return kModrenderOutputFailed;
  }
  RenderSink sink(writes ? &encoder : nullptr);
  if (options.trace) {
    *streams.out << "     time  ord  pat  row | channel 1    | channel 2    | channel 3    | "
                    "channel 4\n";
  }
  std::function<void(double, double)> progress;
  if (streams.progress) {
    progress = [&err](double fraction, double at_s) { DrawProgress(err, fraction, at_s); };
  }
  RunResult run =
      PlayOnMachine(bytes, options, options.trace ? streams.out : nullptr, sink, progress);
  if (streams.progress) err << "\r" << std::string(50, ' ') << "\r" << std::flush;
  if (run.code != 0) {
    wav.Abort();
    err << "modrender: \"" << options.input << "\": " << run.error << "\n";
    return run.code;
  }
  if (run.report.hit_longest) {
    err << "modrender: note: the song did not come back to an earlier order within "
        << static_cast<int>(kModrenderLongest_s) << " s; the render stops there\n";
  }
  if (!writes) return 0;
  // Must come before wav.Finish, since it appends the last frames of the resampler. The check
  // after it also finds a write that failed during the run.
  encoder.Finish();
  if (!encoder.error().empty()) {
    wav.Abort();
    err << "modrender: " << encoder.error() << "\n";
    return kModrenderOutputFailed;
  }
  uint32_t rate = options.rate_hz;
  if (rate == 0) {
    // The header holds whole numbers, so the Sound Blaster's rate is rounded, to 16124 Hz. 44100
    // is used when the other card delivered no frames.
    rate = level8 ? static_cast<uint32_t>(std::lround(SbByteRate()))
                  : (sink.stereo_rate_hz() != 0 ? sink.stereo_rate_hz() : 44100);
  }
  if (!wav.Finish(static_cast<uint16_t>(encoder.channels()), encoder.bits(), rate, options.force,
                  error)) {
    err << "modrender: " << error << "\n";
    // The exit code depends on the wording of the error, so a change to that message has to be
    // made here as well.
    return error.find("appeared during the run") != std::string::npos ? kModrenderOutputExists
                                                                      : kModrenderOutputFailed;
  }
  return 0;
}

}  // namespace host
