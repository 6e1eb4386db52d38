// The live window under a private X server: its pictures against the
// headless frames of the same moments, F12, and every way of ending a run
// early (Esc, closing the window, SIGINT, SIGTERM) within 200 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/show.h"
#include "host/common/options.h"
#include "host/common/run_setup.h"
#include "host/live/live_frames.h"
#include "live/x_session.h"
#include "pc/machine.h"
#include "support/fixed_rtc.h"
#include "support/mod_builder.h"
#include "support/sanitizers.h"

namespace {

using namespace livetest;
namespace fs = std::filesystem;

constexpr auto kExitLimit = 200ms * test::kSlowdown;

// 320 x 200 pictures, one RGB triple per pixel row of mode 13h.
using Small = std::vector<uint8_t>;

Small FromFrame(const std::vector<uint8_t>& rgb) {
  Small s(320 * 200 * 3);
  for (int r = 0; r < 200; ++r)
    std::copy_n(&rgb[size_t(2 * r) * 320 * 3], 320 * 3, &s[size_t(r) * 320 * 3]);
  return s;
}

// The window's picture sampled at the centre of every 320 x 200 pixel.
Small FromWindow(const Picture& shot) {
  host::ViewRect v = host::FitPicture(shot.width, shot.height);
  Small s(320 * 200 * 3);
  for (int r = 0; r < 200; ++r) {
    int y = v.y + int((2.0 * r + 0.5) * v.h / 400.0);  // the middle of scan line 2r
    for (int x = 0; x < 320; ++x) {
      int wx = v.x + int((x + 0.5) * v.w / 320.0);
      std::copy_n(shot.At(wx, y), 3, &s[(size_t(r) * 320 + size_t(x)) * 3]);
    }
  }
  return s;
}

// Share of pixels whose colour matches within a small tolerance.
double Match(const Small& a, const Small& b) {
  size_t same = 0;
  for (size_t i = 0; i < a.size(); i += 3) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[i + c]) - int(b[i + c])));
    same += d <= 24;
  }
  return double(same) / double(a.size() / 3);
}

bool Lit(const Small& s) {
  return std::any_of(s.begin(), s.end(), [](uint8_t v) { return v > 40; });
}

// The show run headless in this process with the same answers and clock:
// the frames at chosen moments, and the frame in a span of time that best
// matches a given picture.
class Reference : public pc::FrameSink {
 public:
  std::vector<double> times_s;
  std::vector<Small> at_times;
  double search_from_s = 0, search_to_s = 0;
  const Small* target = nullptr;
  double best = 0;
  double best_time_s = 0;

  void Run(const std::string& answers) {
    at_times.assign(times_s.size(), Small());
    std::istringstream in(answers);
    std::ostringstream out;
    pc::MachineConfig config;
    config.dos_directory = std::string(POEM_BINARY_DIR) + "/assets";
    config.rtc_start = test::FixedRtcStart();
    config.console_in = &in;
    config.console_out = &out;
    pc::Machine machine(config);
    machine.SetFrameSink(this);
    EXPECT_EQ(machine.Run([] { ShowProgram(); }), 0);
  }
  bool WantsFrame(pc::Subticks time) override {
    double t = double(time) / pc::kSubticksPerSecond;
    if (target && t >= search_from_s && t <= search_to_s) return true;
    for (size_t i = 0; i < times_s.size(); ++i) {
      if (at_times[i].empty() && t >= times_s[i]) return true;
    }
    return false;
  }
  void OnFrame(const pc::Frame& frame) override {
    double t = double(frame.time) / pc::kSubticksPerSecond;
    Small s = FromFrame(frame.rgb);
    for (size_t i = 0; i < times_s.size(); ++i) {
      if (at_times[i].empty() && t >= times_s[i]) at_times[i] = s;
    }
    if (target && t >= search_from_s && t <= search_to_s) {
      double m = Match(s, *target);
      if (m > best) {
        best = m;
        best_time_s = t;
      }
    }
  }
};

// The desktop bus library that SDL opens keeps a buffer to the end; in
// sanitizer builds that is not the program's leak. Writes the suppression
// into `dir` and gives the environment entry that names it.
std::string LeakSuppressions(const test::TempDir& dir) {
  dir.Write("lsan.supp", {'l', 'e', 'a', 'k', ':', 'l', 'i', 'b', 'd', 'b', 'u', 's', '\n'});
  return "LSAN_OPTIONS=suppressions=" + dir.str() + "/lsan.supp:print_suppressions=0";
}

class LiveWindow : public ::testing::Test {
 protected:
  // The X server's screen.
  virtual std::string Screen() const { return "1280x1024x24"; }
  void SetUp() override {
#ifndef POEM_HAVE_SDL
    GTEST_SKIP() << "built without SDL2";
#endif
    for (const char* tool : {"Xvfb", "xwd", "xdotool"}) {
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ASSERT_TRUE(x_.Start(dir_.str(), Screen())) << "cannot start Xvfb";
  }

  std::vector<std::string> Env() const {
    return {"DISPLAY=" + x_.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
            LeakSuppressions(dir_)};
  }
  std::string Program() const {
    return std::string(POEM_BINARY_DIR) + "/poemshow";
  }
  std::string X(const std::string& command) const {
    return Capture("DISPLAY=" + x_.display() + " timeout 10 " + command + " 2>/dev/null");
  }
  // The program's window, once it is mapped.
  unsigned long FindWindow() const {
    std::string id = X("xdotool search --sync --onlyvisible --name '^poemshow$'");
    return std::strtoul(id.c_str(), nullptr, 10);
  }
  bool Shot(unsigned long window, Picture& picture) const {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string xwd = X("xwd -silent -id " + std::to_string(window));
      if (ParseXwd(xwd, picture)) return true;
    }
    return false;
  }
  // `env` is put in after the fixture's own (SDL_AUDIODRIVER=disk, say).
  void Start(Child& child, std::vector<std::string> extra = {},
             const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {Program(), "--rtc", test::kFixedRtc, "--stats"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> environment = Env();
    environment.insert(environment.end(), env.begin(), env.end());
    ASSERT_TRUE(child.Start(args, environment, true, dir_.str() + "/out.txt",
                            dir_.str() + "/err.txt", dir_.str()));
  }
  std::string Err() const {
    return ReadFile(dir_.str() + "/err.txt");
  }
  std::string Out() const {
    return ReadFile(dir_.str() + "/out.txt");
  }
  // Starts the program with standard input at its end (as from a launcher);
  // its window (0 if none), once the menu waits in it.
  unsigned long StartAtTheMenu(Child& show) {
    Start(show);
    show.CloseInput();
    const unsigned long window = FindWindow();
    std::this_thread::sleep_for(500ms);
    return window;
  }
  // Types `keys` (xdotool's names) into the window at the menu, the answers
  // of a card with a port: the show plays; then Esc ends it. The keys go to
  // the window as its events, or (`through_the_server`) to the focused
  // window as a keyboard's, with the server's own modifiers and layout.
  void AnswerAndEnd(Child& show, unsigned long window, const std::string& keys,
                    bool through_the_server = false) {
    const std::string w = std::to_string(window);
    if (through_the_server) {
      X("xdotool windowfocus --sync " + w);
      X("xdotool key --delay 60 " + keys);
    } else {
      X("xdotool key --delay 60 --window " + w + " " + keys);
    }
    std::this_thread::sleep_for(1500ms);
    Picture title;
    ASSERT_TRUE(Shot(window, title));
    EXPECT_TRUE(Lit(FromWindow(title))) << "the show plays";
    EXPECT_NE(Out().find("Choose Base-port"), std::string::npos) << Out();
    X("xdotool key --window " + w + " Escape");
    auto code = show.Wait(3000ms);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, host::exit_code::kClosed) << Err();
  }

  test::TempDir dir_;
  Xvfb x_;
};

void SleepUntil(Clock::time_point t) {
  std::this_thread::sleep_until(t);
}

TEST_F(LiveWindow, ShowsTheShowsPicturesAndEndsOnEsc) {
  Child show;
  Start(show);
  unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << Err();
  show.Type("2\n2\n");
  auto answered = Clock::now();

  // Inside the title's hold, the first plasma, and the poem's hold.
  Picture title, plasma, poem;
  SleepUntil(answered + 1500ms);
  ASSERT_TRUE(Shot(window, title));
  SleepUntil(answered + 6700ms);
  ASSERT_TRUE(Shot(window, plasma));
  SleepUntil(answered + 15000ms);
  ASSERT_TRUE(Shot(window, poem));
  EXPECT_EQ(title.width * 3, title.height * 4) << "a 4:3 window at its first size";

  // F12 saves the picture beside the program, named by the time.
  X("xdotool key --window " + std::to_string(window) + " F12");
  std::string saved;
  for (auto until = Clock::now() + 3s; saved.empty() && Clock::now() < until;) {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("poemshow-", 0) == 0 && entry.path().extension() == ".png") saved = name;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(saved.empty()) << Err();
  EXPECT_NE(Err().find("screenshot saved as ./" + saved), std::string::npos) << Err();

  X("xdotool key --window " + std::to_string(window) + " Escape");
  auto sent = Clock::now();
  auto code = show.Wait(3000ms);
  auto took = Clock::now() - sent;
  ASSERT_TRUE(code.has_value()) << "still running after Esc";
  EXPECT_EQ(*code, host::exit_code::kClosed) << Err();
  EXPECT_LT(took, kExitLimit);
  EXPECT_NE(Out().find("Choose Base-port"), std::string::npos);
  EXPECT_NE(Err().find("poemshow: stats: audio: dummy"), std::string::npos) << Err();

  Small live_title = FromWindow(title), live_plasma = FromWindow(plasma),
        live_poem = FromWindow(poem);
  Reference reference;
  reference.times_s = {1.5, 15.0};
  reference.search_from_s = 4.0;
  reference.search_to_s = 9.5;
  reference.target = &live_plasma;
  reference.Run("2\n2\n");
  ASSERT_TRUE(Lit(reference.at_times[0]) && Lit(reference.at_times[1]));
  EXPECT_GT(Match(live_title, reference.at_times[0]), 0.995);
  EXPECT_GT(Match(live_poem, reference.at_times[1]), 0.995);
  EXPECT_GT(reference.best, 0.98) << "best plasma frame at " << reference.best_time_s << " s";
  EXPECT_NEAR(reference.best_time_s, 6.7, 3.0);  // inside the first plasma run
}

TEST_F(LiveWindow, EndsPromptlyHoweverTheRunIsStopped) {
  struct Case {
    const char* what;
    const char* answers;  // nullptr: the menu stays waiting for its answer
    int action;           // a signal, or 0 to close the window
    int code;
    bool wav;  // records a WAV file: kept after closing the window, dropped after a signal
  };
  const Case cases[] = {
      {"SIGTERM while the menu waits for input", nullptr, SIGTERM,
       host::exit_code::ForSignal(SIGTERM), false},
      {"SIGINT while the GUS plays, with a WAV recording", "1\n4\n", SIGINT,
       host::exit_code::ForSignal(SIGINT), true},
      {"closing the window while the Sound Blaster plays", "2\n2\n", 0, host::exit_code::kClosed,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_.path() / "show.wav");
    Child show;
    Start(show, c.wav ? std::vector<std::string>{"--wav", "show.wav"} : std::vector<std::string>{});
    unsigned long window = FindWindow();
    ASSERT_NE(window, 0u) << Err();
    if (c.answers) {
      // Typed into the machine at the default pace, four keys.
      show.Type(c.answers);
      std::this_thread::sleep_for(1200ms + 4 * std::chrono::milliseconds(host::kDefaultTypePaceMs));
    } else {
      std::this_thread::sleep_for(300ms);
    }
    Clock::time_point sent;
    if (c.action) {
      sent = Clock::now();
      show.Signal(c.action);
    } else {
      ASSERT_TRUE(CloseWindow(x_.display(), window));
      sent = Clock::now();
    }
    auto code = show.Wait(3000ms);
    auto took = Clock::now() - sent;
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, c.code) << Err();
    EXPECT_LT(took, kExitLimit);
    EXPECT_NE(kill(show.pid(), 0), 0) << "the process is gone";
    if (c.wav && c.action == 0) {
      // Finished: a RIFF file with the sound so far (at least a tenth of a
      // second of it, also where a sanitizer slows the machine down).
      std::string wav = ReadFile((dir_.path() / "show.wav").string());
      ASSERT_GT(wav.size(), 44u + 1612u) << Err();
      EXPECT_EQ(wav.substr(0, 4), "RIFF");
      EXPECT_EQ(wav.substr(8, 4), "WAVE");
    } else if (c.wav) {
      // Interrupted: nothing of the recording is left, not even its temporary.
      for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find("show.wav"), std::string::npos)
            << entry.path();
      }
    }
  }
}

// The ffmpeg processes working in `dir` (a run's encoders: they work in
// the folder the program was started in).
std::vector<pid_t> EncodersIn(const fs::path& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = ReadFile((entry.path() / "comm").string());
    if (comm != "ffmpeg\n") continue;
    if (fs::equivalent(fs::read_symlink(entry.path() / "cwd", ec), dir, ec)) {
      found.push_back(pid_t(std::stol(name)));
    }
  }
  return found;
}

// What the run left in its folder of its outputs (`stem` and its
// temporaries, ".stem..."), and the encoders still running for it.
std::vector<std::string> LeftBehind(const fs::path& dir, const std::string& stem) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(stem) != std::string::npos) left.push_back(name);
  }
  if (!EncodersIn(dir).empty()) left.push_back("a running ffmpeg");
  return left;
}

TEST_F(LiveWindow, LosingTheDisplayEndsTheRunAndKeepsNothing) {
  const bool video = OnPath("ffmpeg");
  struct Case {
    const char* what;
    bool stop_encoder;  // SIGSTOP: the machine ends up waiting for room in its pipe
  };
  const Case cases[] = {
      {"recording", false},
      {"recording, the video's encoder stopped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stop_encoder && !video) continue;
    if (&c != &cases[0]) {
      ASSERT_TRUE(x_.Start(dir_.str(), Screen())) << "cannot start Xvfb";
    }
    Child show;
    std::vector<std::string> outputs = {"--wav", "show.wav"};
    if (video) outputs.insert(outputs.end(), {"--video", "show.mp4"});
    Start(show, outputs);
    ASSERT_NE(FindWindow(), 0u) << Err();
    show.Type("2\n2\n");
    std::this_thread::sleep_for(1500ms);
    if (c.stop_encoder) {
      const std::vector<pid_t> encoders = EncodersIn(dir_.path());
      ASSERT_FALSE(encoders.empty()) << "no encoder";
      for (pid_t pid : encoders) kill(pid, SIGSTOP);
      std::this_thread::sleep_for(1500ms);  // its pipe and the frames' queue fill
    }
    const auto killed = Clock::now();
    x_.Kill();
    const auto code = show.Wait(5000ms * test::kSlowdown);
    const auto took = Clock::now() - killed;
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, host::exit_code::kDisplayLost) << Err();
    // Not held up by the machine's wait for the encoder.
    EXPECT_LT(took, 1000ms * test::kSlowdown);
    EXPECT_NE(Err().find("connection to the display was lost"), std::string::npos) << Err();
    EXPECT_EQ(Err().find("ThreadSanitizer"), std::string::npos) << Err();
    // Neither the recordings nor their temporaries, nor a running encoder.
    EXPECT_EQ(LeftBehind(dir_.path(), "show."), std::vector<std::string>{});
  }
}

// Another client destroying the window (as `xdotool windowclose` does) is
// the window closed: its requests on the window fail, the run ends with 80
// and keeps its recordings, never by Xlib's own handler of X errors.
TEST_F(LiveWindow, TheWindowDestroyedByAnotherClientEndsTheRunAsAClose) {
  Child show;
  std::vector<std::string> outputs = {"--wav", "show.wav"};
  const bool video = OnPath("ffmpeg");
  if (video) outputs.insert(outputs.end(), {"--video", "show.mp4"});
  Start(show, outputs);
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << Err();
  show.Type("2\n2\n");
  std::this_thread::sleep_for(2000ms);
  X("xdotool windowclose " + std::to_string(window));
  const auto code = show.Wait(20000ms * test::kSlowdown);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, host::exit_code::kClosed) << Err();
  EXPECT_EQ(Err().find("X Error"), std::string::npos) << Err();
  EXPECT_EQ(Err().find("ThreadSanitizer"), std::string::npos) << Err();
  // The recordings up to there, and nothing else of them.
  std::vector<std::string> expected = {"show.wav"};
  if (video) expected.insert(expected.begin(), "show.mp4");
  std::vector<std::string> left = LeftBehind(dir_.path(), "show.");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(ReadFile((dir_.path() / "show.wav").string()).substr(0, 4), "RIFF");
}

// A screen as large as a 4K one, for the window sizes below.
class LiveWindowSizes : public LiveWindow {
 protected:
  std::string Screen() const override { return "3840x2160x24"; }
};

TEST_F(LiveWindowSizes, DrawsTheWholePictureCentredAndSharpAtEverySize) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int width, height;  // the window's size
  };
  const Case cases[] = {
      {"too small for one pixel a pixel", {"--window", "400x300"}, 400, 300},
      {"too wide", {"--window", "800x300"}, 800, 300},
      {"between whole multiples", {"--window", "2000x1500"}, 2000, 1500},
      {"a whole multiple", {"--window", "1700x1300"}, 1700, 1300},
      {"fullscreen on a 4K screen", {"--fullscreen"}, 3840, 2160},
  };
  // The title as the machine shows it: the box its letters fill, in pixels
  // of the 320 x 200 picture.
  Reference reference;
  reference.times_s = {1.5};
  reference.Run("3\n");
  ASSERT_TRUE(Lit(reference.at_times[0]));
  int box_left = 320, box_right = -1, box_top = 200, box_bottom = -1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const uint8_t* p = &reference.at_times[0][(size_t(y) * 320 + size_t(x)) * 3];
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      box_left = std::min(box_left, x);
      box_right = std::max(box_right, x + 1);
      box_top = std::min(box_top, y);
      box_bottom = std::max(box_bottom, y + 1);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child show;
    std::vector<std::string> options = c.options;
    options.push_back("--no-sound");
    Start(show, options);
    const unsigned long window = FindWindow();
    ASSERT_NE(window, 0u) << Err();
    show.Type("3\n");
    std::this_thread::sleep_for(1500ms);  // the title's hold
    Picture shot;
    ASSERT_TRUE(Shot(window, shot));
    X("xdotool key --window " + std::to_string(window) + " Escape");
    EXPECT_EQ(show.Wait(5000ms).value_or(-1), host::exit_code::kClosed) << Err();
    ASSERT_EQ(std::pair(shot.width, shot.height), std::pair(c.width, c.height));
    // The picture where FitPicture puts it: centred, 4:3.
    const host::ViewRect v = host::FitPicture(shot.width, shot.height);
    EXPECT_EQ(v.w * 3 / 4, v.h);
    EXPECT_EQ(v.x, (shot.width - v.w) / 2);
    EXPECT_EQ(v.y, (shot.height - v.h) / 2);
    // The lit pixels of the window fill the title's box in the view, and
    // nothing outside it is lit.
    int lit = 0, exact = 0;
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        const uint8_t* p = shot.At(x, y);
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
        ++lit;
        exact += p[0] == 0 && p[1] == 0 && p[2] == 170;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    ASSERT_GT(lit, 0);
    EXPECT_NEAR(left, v.x + double(box_left) * v.w / 320, 2.0);
    EXPECT_NEAR(right + 1, v.x + double(box_right) * v.w / 320, 2.0);
    EXPECT_NEAR(top, v.y + double(box_top) * v.h / 200, 2.0);
    EXPECT_NEAR(bottom + 1, v.y + double(box_bottom) * v.h / 200, 2.0);
    // Sharp: the letters' own colour, blended only at their edges.
    if (host::IsWholeMultiple(v)) {
      EXPECT_EQ(exact, lit);
    } else {
      EXPECT_GT(exact, lit / 4) << exact << " of " << lit;
    }
  }
}

// A screen of 1080 lines, smaller than some first sizes one may ask for.
class LiveWindowOnAnHdScreen : public LiveWindow {
 protected:
  std::string Screen() const override { return "1920x1080x24"; }
};

TEST_F(LiveWindowOnAnHdScreen, AWindowLargerThanTheScreenIsMadeToFitAndTheUserIsTold) {
  Child show;
  Start(show, {"--scale", "5", "--no-sound"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << Err();
  Picture shot;
  ASSERT_TRUE(Shot(window, shot));
  X("xdotool key --window " + std::to_string(window) + " Escape");
  EXPECT_EQ(show.Wait(5000ms).value_or(-1), host::exit_code::kClosed) << Err();
  EXPECT_EQ(std::pair(shot.width, shot.height), std::pair(1280, 960));
  EXPECT_NE(Err().find("the window asked for, 1600x1200, is larger than the screen's 1920x1080; "
                       "it opens at 1280x960"),
            std::string::npos)
      << Err();
}

// A text screen of the machine, 720 x 400, as the window shows it: sampled
// at the middle of every dot.
std::vector<uint8_t> TextFromWindow(const Picture& shot) {
  host::ViewRect v = host::FitPicture(shot.width, shot.height);
  std::vector<uint8_t> s(720 * 400 * 3);
  for (int y = 0; y < 400; ++y) {
    const int wy = v.y + int((y + 0.5) * v.h / 400.0);
    for (int x = 0; x < 720; ++x) {
      const int wx = v.x + int((x + 0.5) * v.w / 720.0);
      std::copy_n(shot.At(wx, wy), 3, &s[(size_t(y) * 720 + size_t(x)) * 3]);
    }
  }
  return s;
}

// The text screen of the show run in this process as the window runs it
// (DOS's prompt, the answers typed from `answers`): as it stood when the
// show first waited for a key, or at the end.
std::vector<uint8_t> HeadlessTextScreen(const std::string& answers, bool at_end) {
  std::istringstream in(answers);
  std::ostringstream out;
  pc::MachineConfig config = host::DefaultMachine();
  config.dos_command = host::kDosCommand;
  config.dos_directory = std::string(POEM_BINARY_DIR) + "/assets";
  config.rtc_start = test::FixedRtcStart();
  config.console_in = &in;
  config.console_out = &out;
  pc::Machine machine(config);
  pc::Frame frame;
  machine.SetInputWaitObserver([&](bool waiting) {
    if (waiting && frame.rgb.empty() && !at_end) machine.vga().ScanOut(frame);
  });
  machine.Run([] { ShowProgram(); });
  if (at_end) machine.vga().ScanOut(frame);
  EXPECT_TRUE(frame.text_mode && frame.width == 720);
  return frame.rgb;
}

// On a French layout the digits are shifted: the answers typed so are the
// digits, not the US keyboard's characters in their places.
TEST_F(LiveWindow, AnswersTypedOnAFrenchLayoutAreTheDigitsTyped) {
  if (!OnPath("setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed";
  X("setxkbmap fr");
  if (X("setxkbmap -query").find("fr") == std::string::npos) {
    GTEST_SKIP() << "this X server keeps its US layout";
  }
  Child show;
  const unsigned long window = StartAtTheMenu(show);
  ASSERT_NE(window, 0u) << Err();
  AnswerAndEnd(show, window, "shift+eacute Return shift+eacute Return", true);
}

// Ctrl+Shift+V and Shift+Insert type the clipboard's text.
TEST_F(LiveWindow, APasteTypesTheClipboardsText) {
  if (!OnPath("xclip")) GTEST_SKIP() << "xclip is not installed";
  for (const char* paste : {"ctrl+shift+v", "shift+Insert"}) {
    SCOPED_TRACE(paste);
    // xclip stays to serve the clipboard (it ends with the X server).
    Capture("printf '2\\n2\\n' | DISPLAY=" + x_.display() +
            " xclip -selection clipboard -i >/dev/null 2>&1");
    Child show;
    const unsigned long window = StartAtTheMenu(show);
    ASSERT_NE(window, 0u) << Err();
    AnswerAndEnd(show, window, paste, true);
  }
}

TEST_F(LiveWindow, TheMenuWaitsForTheWindowsKeysWhichAnswerIt) {
  Child show;
  Start(show);
  show.CloseInput();  // as from a launcher: standard input at its end
  unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << Err();
  std::this_thread::sleep_for(800ms);
  Picture menu;
  ASSERT_TRUE(Shot(window, menu));
  // Not answered with 0 at the end of input: the first question waits.
  EXPECT_EQ(Out(), "Choose sound device\n1: GUS\n2: SB\n3: No sound\nChoice: ");
  EXPECT_GT(Match(TextFromWindow(menu), HeadlessTextScreen("", false)), 0.995);

  // A wrong first key corrected with Backspace: "3" would have asked no port.
  AnswerAndEnd(show, window, "3 BackSpace 2 Return 2 Return");
}

// Started as a desktop starts it: the entry's command (it asks for no
// terminal) in a session of its own, with no terminal and standard input at
// its end; the menu is answered with the window's keys.
TEST_F(LiveWindow, StartsFromItsDesktopEntryAndIsAnsweredInTheWindow) {
  std::ifstream entry(std::string(POEM_SOURCE_DIR) + "/data/net.poemshow.poemshow.desktop");
  ASSERT_TRUE(entry);
  std::string exec;
  bool terminal = true;
  for (std::string line; std::getline(entry, line);) {
    if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
    if (line == "Terminal=false") terminal = false;
  }
  EXPECT_FALSE(terminal);
  std::vector<std::string> args = {"setsid"};
  std::istringstream words(exec);
  for (std::string word; words >> word;) {
    if (word[0] != '%') args.push_back(word);  // no file is handed over
  }
  ASSERT_GT(args.size(), 1u) << exec;
  std::vector<std::string> env = Env();
  env.push_back("PATH=" + std::string(POEM_BINARY_DIR) + ":/usr/bin:/bin");
  Child show;
  ASSERT_TRUE(
      show.Start(args, env, false, dir_.str() + "/out.txt", dir_.str() + "/err.txt", dir_.str()));
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << Err();
  std::this_thread::sleep_for(800ms);
  AnswerAndEnd(show, window, "2 Return 2 Return");
}

// The show's end in the window: DOS's prompt stays on the machine's screen
// until a key or the window's close (a modifier alone, or the window's own
// F11, ends nothing); the run's code is the show's.
TEST_F(LiveWindow, TheDosPromptStaysAfterTheShowUntilAKeyOrTheClose) {
  const std::vector<uint8_t> prompt = HeadlessTextScreen("3\n", true);
  struct Case {
    const char* what;
    const char* keys;  // xdotool's names; none: the window is closed
  };
  const Case cases[] = {{"a key", "space"}, {"the window's close", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child show;
    Start(show, {"--fast", "--window", "640x480"});
    const unsigned long window = FindWindow();
    ASSERT_NE(window, 0u) << Err();
    const std::string w = std::to_string(window);
    show.Type("3\n");
    const auto until = Clock::now() + 30s * test::kSlowdown;
    while (X("xdotool getwindowname " + w).find("ended") == std::string::npos &&
           Clock::now() < until) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(X("xdotool getwindowname " + w).find("ended"), std::string::npos) << Err();
    X("xdotool key --window " + w + " shift F11 F11");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(show.Wait(0ms).has_value()) << "the window stays";
    Picture screen;
    ASSERT_TRUE(Shot(window, screen));
    EXPECT_GT(Match(TextFromWindow(screen), prompt), 0.995);
    const auto sent = Clock::now();
    if (c.keys) {
      X("xdotool key --window " + w + " " + c.keys);
    } else {
      ASSERT_TRUE(CloseWindow(x_.display(), window));
    }
    const auto code = show.Wait(3000ms);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, 0) << Err();
    EXPECT_LT(Clock::now() - sent, kExitLimit);
  }
}

TEST_F(LiveWindow, AnErrorKeepsItsReportOnTheScreenUntilAKey) {
  Child show;
  Start(show);
  show.CloseInput();
  unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << Err();
  std::this_thread::sleep_for(500ms);
  const std::string w = std::to_string(window);
  // P is typed, not a pause, while the machine waits for a key.
  X("xdotool key --delay 60 --window " + w + " p a b Return");
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(show.Wait(0ms).has_value()) << "the window stays";
  Picture report;
  ASSERT_TRUE(Shot(window, report));
  EXPECT_GT(Match(TextFromWindow(report), HeadlessTextScreen("pab\n", true)), 0.995);
  X("xdotool key --window " + w + " space");
  const auto sent = Clock::now();
  auto code = show.Wait(3000ms);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 106) << Err();
  EXPECT_LT(Clock::now() - sent, kExitLimit);
}

TEST_F(LiveWindow, PauseHoldsTheShowsTimeAndPicture) {
  Child show;
  // The machine's clock runs from power-on, also while the menu waits.
  const auto started = Clock::now();
  Start(show, {"--window", "640x480"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << Err();
  show.Type("3\n");
  std::this_thread::sleep_for(1000ms);
  const auto paused = Clock::now();
  X("xdotool key --window " + std::to_string(window) + " p");
  std::this_thread::sleep_for(500ms);
  Picture first, second;
  ASSERT_TRUE(Shot(window, first));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(Shot(window, second));
  EXPECT_EQ(first.rgb, second.rgb) << "the picture stands still";
  EXPECT_NE(X("xdotool getwindowname " + std::to_string(window)).find("paused"), std::string::npos);
  X("xdotool key --window " + std::to_string(window) + " Pause");
  const auto resumed = Clock::now();
  std::this_thread::sleep_for(500ms);
  const double wall_s = std::chrono::duration<double>(Clock::now() - started).count();
  X("xdotool key --window " + std::to_string(window) + " Escape");
  EXPECT_EQ(show.Wait(5000ms).value_or(-1), host::exit_code::kClosed) << Err();
  // The run's virtual time left out most of the pause (the keys take a
  // moment to arrive).
  const std::string err = Err();
  const size_t at = err.find("run: ");
  ASSERT_NE(at, std::string::npos) << err;
  const double virtual_s = std::strtod(err.c_str() + at + 5, nullptr);
  const double paused_s = std::chrono::duration<double>(resumed - paused).count();
  EXPECT_GT(paused_s, 2.0);
  EXPECT_LT(virtual_s, wall_s - 1.5) << err;
}

// The window's volume keys change what the device plays, never what is
// recorded. SDL's disk driver writes what the device plays to a file (32-bit
// float stereo at 48 kHz, paced as a device).
TEST_F(LiveWindow, TheVolumeKeysChangeWhatIsHeardNotWhatIsRecorded) {
  Child show;
  const std::string heard_path = dir_.str() + "/heard.raw";
  Start(show, {"--wav", "show.wav"}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + heard_path});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << Err();
  const std::string w = std::to_string(window);
  show.Type("2\n2\n");
  std::this_thread::sleep_for(1500ms);
  X("xdotool key --window " + w + " minus minus");
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(X("xdotool getwindowname " + w).find("volume 80 %"), std::string::npos);
  X("xdotool key --window " + w + " m");
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(X("xdotool getwindowname " + w).find("muted"), std::string::npos);
  std::this_thread::sleep_for(1000ms);
  X("xdotool key --window " + w + " Escape");
  ASSERT_EQ(show.Wait(5000ms).value_or(-1), host::exit_code::kClosed) << Err();
  const std::string heard = ReadFile(heard_path);
  std::vector<float> samples(heard.size() / sizeof(float));
  std::memcpy(samples.data(), heard.data(), samples.size() * sizeof(float));
  const size_t frames_per_second = 48000;
  ASSERT_GT(samples.size(), 2 * 3 * frames_per_second) << Err();
  const auto loudest = [&samples](size_t from_frame, size_t to_frame) {
    float peak = 0;
    for (size_t i = 2 * from_frame; i < 2 * to_frame; ++i)
      peak = std::max(peak, std::abs(samples[i]));
    return peak;
  };
  const size_t end = samples.size() / 2;
  // Heard before the keys; silent from a little after the mute to the end.
  EXPECT_GT(loudest(end - 2 * frames_per_second, end - frames_per_second * 3 / 2), 0.01f);
  EXPECT_EQ(loudest(end - frames_per_second * 7 / 10, end), 0.0f);
  // The recording goes on as the machine played it, to its end.
  const std::string wav = ReadFile((dir_.path() / "show.wav").string());
  ASSERT_GT(wav.size(), 44u + 16124u);
  const auto [low, high] = std::minmax_element(
      wav.end() - 8062, wav.end(), [](char a, char b) { return uint8_t(a) < uint8_t(b); });
  EXPECT_GT(uint8_t(*high) - uint8_t(*low), 10) << "the last half second of the recording sounds";
}

// Saving screenshots and switching fullscreen happen beside the machine's
// pacing: the machine stays within --latency of the sound heard.
TEST_F(LiveWindow, TheLeadStaysWithinTheLatencyWhileSavingAndSwitching) {
  Child show;
  Start(show, {"--latency", "60"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << Err();
  show.Type("2\n2\n");
  std::this_thread::sleep_for(1500ms);
  const std::string id = std::to_string(window);
  for (int i = 0; i < 4; ++i) {
    X("xdotool key --window " + id + " F12");
    std::this_thread::sleep_for(250ms);
    X("xdotool key --window " + id + " F11");
    std::this_thread::sleep_for(250ms);
  }
  X("xdotool key --window " + id + " Escape");
  EXPECT_EQ(show.Wait(5000ms).value_or(-1), host::exit_code::kClosed) << Err();
  const std::string err = Err();
  const size_t at = err.find("sound heard: max ");
  ASSERT_NE(at, std::string::npos) << err;
  const double max_lead_ms = std::strtod(err.c_str() + at + 17, nullptr);
  EXPECT_LE(max_lead_ms, 60.5) << err;
  EXPECT_GT(max_lead_ms, 0.0) << err;
}

TEST(LiveFallback, RunsHeadlessWithAOneLineNoticeWhenNoWindowCanOpen) {
  struct Case {
    const char* what;
    std::vector<std::string> env;  // before the program
    std::vector<std::string> options;
    int code;
    const char* says;  // on its one line of standard error
  };
  const std::vector<std::string> no_display = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
  const Case cases[] = {
      {"no display named", no_display, {}, 0, "no display"},
      {"a display no server answers",
       {"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=:177"},
       {},
       0,
       "cannot open a window on :177 (no X server answers there)"},
      // The real fault alone, without a word about the window.
      {"no display, and a module that cannot be read",
       no_display,
       {"--module", "missing.mod"},
       66,
       "--module \"missing.mod\": cannot open it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    Child show;
    std::vector<std::string> args = c.env;
    args.push_back(LeakSuppressions(dir));
    args.insert(args.end(),
                {std::string(POEM_BINARY_DIR) + "/poemshow", "--fast", "--rtc", test::kFixedRtc});
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(
        show.Start(args, {}, true, dir.str() + "/out.txt", dir.str() + "/err.txt", dir.str()));
    show.Type("3\n");
    show.CloseInput();
    auto code = show.Wait(60000ms);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code);
    std::string err = ReadFile(dir.str() + "/err.txt");
#ifdef POEM_HAVE_SDL
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
#endif
    EXPECT_EQ(err.find("running headless") != std::string::npos, c.code == 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// --audio-device: the devices listed, one chosen by its name, a name no
// device has refused. SDL's disk driver offers one device; its dummy video
// driver a window without a display.
TEST(LiveAudioDevice, ListsTheDevicesAndPlaysOnTheOneNamed) {
  const std::string device = "System audio output device";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int code;
    const char* out;   // standard output
    const char* says;  // standard error
  };
  const Case cases[] = {
      {"the list", {"--audio-device", "list"}, 0, "System audio output device\n", ""},
      {"a name no device has",
       {"--audio-device", "nope"},
       host::exit_code::kUsage,
       "",
       "poemshow: --audio-device: no audio device is named \"nope\" (see --audio-device list)\n"},
      {"a device and no sound",
       {"--audio-device", device, "--no-sound"},
       host::exit_code::kUsage,
       "",
       "poemshow: --audio-device chooses the window's sound device, which --no-sound leaves out\n"},
      {"the device named",
       {"--audio-device", device},
       host::exit_code::ForSignal(SIGTERM),
       nullptr,
       "poemshow: stats: audio: disk (device \"System audio output device\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    Child show;
    std::vector<std::string> args = {"env",
                                     "-u",
                                     "DISPLAY",
                                     "-u",
                                     "WAYLAND_DISPLAY",
                                     "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=disk",
                                     "SDL_DISKAUDIOFILE=" + dir.str() + "/heard.raw",
                                     LeakSuppressions(dir),
                                     std::string(POEM_BINARY_DIR) + "/poemshow",
                                     "--stats"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(show.Start(args, {}, true, dir.str() + "/out.txt", dir.str() + "/err.txt"));
    if (c.code == host::exit_code::ForSignal(SIGTERM)) {
      // Ended once it plays (at the menu): the figures name the device.
      std::this_thread::sleep_for(1000ms * test::kSlowdown);
      show.Signal(SIGTERM);
    }
    const auto code = show.Wait(30000ms * test::kSlowdown);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, c.code);
    const std::string err = ReadFile(dir.str() + "/err.txt");
    if (c.out) {
      EXPECT_EQ(ReadFile(dir.str() + "/out.txt"), c.out);
      EXPECT_EQ(err, c.says);
    } else {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
  }
}

// SDL_VIDEODRIVER chooses the driver even where no display is named: with
// SDL's dummy driver the run is a live one (a window nobody sees, which
// waits for no key, at the menu or at the end).
TEST(LiveFallback, AChosenVideoDriverIsTriedWithoutADisplay) {
  test::TempDir dir;
  Child show;
  ASSERT_TRUE(show.Start(
      {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=dummy",
       "SDL_AUDIODRIVER=dummy", LeakSuppressions(dir), std::string(POEM_BINARY_DIR) + "/poemshow",
       "--fast", "--stats", "--rtc", test::kFixedRtc},
      {}, true, dir.str() + "/out.txt", dir.str() + "/err.txt", dir.str()));
  // Standard input at its end: nobody can type into such a window, so the
  // menu reads its end as headless does (and the show runs silent).
  show.CloseInput();
  auto code = show.Wait(60000ms);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
  const std::string err = ReadFile(dir.str() + "/err.txt");
  EXPECT_EQ(err.find("running headless"), std::string::npos) << err;
  EXPECT_NE(err.find(" presented, "), std::string::npos) << "the window's figures: " << err;
}

}  // namespace
