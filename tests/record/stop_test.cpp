// A headless run stopped by a signal: at the menu with its input still open,
// and while it plays and records. It ends promptly, with 128 + the signal,
// through the machine's own end, and keeps no output.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "record/process.h"
#include "support/child_process.h"
#include "support/mod_builder.h"
#include "support/sanitizers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Poemshow() {
  return (fs::path(POEM_BINARY_DIR) / "poemshow").string();
}

// Waits until `path` holds `text` (the program's output so far).
bool WaitForText(const fs::path& path, const std::string& text, std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    if (test::ReadText(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(HeadlessStop, ASignalEndsTheRunPromptlyAndKeepsNothing) {
  struct Case {
    const char* what;
    int signal_number;
    const char* answers;  // typed before the signal; the input stays open
    const char* wait_for;
  };
  const Case cases[] = {
      {"SIGINT at the menu", SIGINT, "", "Choice: "},
      {"SIGTERM at the menu", SIGTERM, "", "Choice: "},
      {"SIGHUP at the second question", SIGHUP, "2\n", "Choose Base-port"},
      {"SIGTERM while the Sound Blaster plays", SIGTERM, "2\n2\n", "Choice: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::Child show;
    ASSERT_TRUE(show.Start({Poemshow(), "--headless", "--wav", "show.wav", "--timeline"}, {}, true,
                           dir.str() + "/out.txt", dir.str() + "/err.txt", dir.str()));
    show.Type(c.answers);
    ASSERT_TRUE(WaitForText(dir.path() / "out.txt", c.wait_for, 10000ms));
    std::this_thread::sleep_for(300ms);
    const auto sent = Clock::now();
    show.Signal(c.signal_number);
    const auto code = show.Wait(5000ms);
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, 128 + c.signal_number);
    EXPECT_LT(took, 200ms * test::kSlowdown);
    const std::string err = test::ReadText(dir.path() / "err.txt");
    // The machine ended the program itself, at its next event.
    EXPECT_NE(err.find("stop requested, exit code " + std::to_string(128 + c.signal_number)),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("no output kept"), std::string::npos) << err;
    // The time as a number and its unit, one blank either side.
    EXPECT_TRUE(std::regex_search(
        err,
        std::regex(R"((^|\n)poemshow: stopped at \d+\.\d{3} s of virtual time; no output kept\n)")))
        << err;
    EXPECT_EQ(test::FolderEntries(dir.path()), (std::vector<std::string>{"err.txt", "out.txt"}));
  }
}

}  // namespace
