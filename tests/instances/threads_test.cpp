// Machines in one process at once: each run has the show's records and the
// player's tap of its own, so four machines on four threads give what each
// gives alone.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/show.h"
#include "lib/modplay/play.h"
#include "pc/machine.h"
#include "support/fixed_rtc.h"

namespace {

// FNV-1a (the pictures a word at a time) over everything a run puts out: the DAC's bytes and the
// card's frames with their times, and every scanned-out picture.
class Digest : public pc::AudioSink, public pc::FrameSink {
 public:
  void OnLevel8(pc::Subticks time, uint8_t level) override {
    Add(&time, sizeof time);
    Add(&level, 1);
  }
  void OnStereo16(const int16_t* frames, size_t count, uint32_t rate_hz,
                  pc::Subticks end_time) override {
    Add(frames, count * 4);
    Add(&rate_hz, sizeof rate_hz);
    Add(&end_time, sizeof end_time);
  }
  void OnFrame(const pc::Frame& frame) override {
    Add(&frame.time, sizeof frame.time);
    // The picture eight bytes at a time (a frame is a multiple of eight).
    for (size_t i = 0; i + 8 <= frame.rgb.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, frame.rgb.data() + i, 8);
      value = (value ^ word) * 1099511628211ull;
    }
  }
  uint64_t value = 1469598103934665603ull;

 private:
  void Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
};

struct Case {
  const char* name;
  bool show;  // the whole show with its menu answers, else modplay's play
  const char* answers;
  bool gus;
};

uint64_t RunOnce(const Case& c) {
  Digest digest;
  if (c.show) {
    std::istringstream in(c.answers);
    std::ostringstream out;
    pc::MachineConfig config;
    config.console_in = &in;
    config.console_out = &out;
    config.dos_directory = POEM_SOURCE_ASSETS;
    config.rtc_start = test::FixedRtcStart();
    pc::Machine machine(config);
    machine.SetAudioSink(&digest);
    machine.SetFrameSink(&digest);
    EXPECT_EQ(machine.Run([] { ShowProgram(); }), 0) << c.name;
    return digest.value;
  }
  std::vector<uint8_t> module;
  {
    std::ifstream file(std::string(POEM_SOURCE_ASSETS) + "/poemtune.mod", std::ios::binary);
    module.assign(std::istreambuf_iterator<char>(file), {});
  }
  modplay::Settings settings;
  settings.card = c.gus ? modplay::Card::kGus : modplay::Card::kSoundBlaster;
  settings.seconds = 20;
  modplay::Listener listener;
  const modplay::Result result = modplay::Play(module, settings, listener, &digest);
  EXPECT_EQ(result.outcome, modplay::Outcome::kPlayed) << c.name;
  return digest.value;
}

TEST(Machines, FourOnFourThreadsGiveWhatEachGivesAlone) {
  const Case cases[] = {{"show on the Sound Blaster", true, "2\n2\n", false},
                        {"show on the GUS", true, "1\n4\n", true},
                        {"module on the Sound Blaster", false, "", false},
                        {"module on the GUS", false, "", true}};
  std::vector<uint64_t> alone;
  for (const Case& c : cases) alone.push_back(RunOnce(c));
  std::vector<uint64_t> together(std::size(cases));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] { together[i] = RunOnce(cases[i]); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(together[i], alone[i]) << cases[i].name;
  }
  // The four are four different outputs (a run that put out nothing would
  // agree with itself too).
  EXPECT_NE(alone[0], alone[2]);
  EXPECT_NE(alone[1], alone[3]);
}

}  // namespace
