// How the programs end, and how a step that can fail says why: one table of
// exit codes shared by poemshow and modrender, and one small result type that
// carries a code from that table with a one-line message.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace host {

// Exit codes of the front-ends and tools. The show's own codes (0, 100, 106,
// 203, ...) pass through unchanged; these are chosen apart from them (the
// BSD sysexits numbers where one fits).
namespace exit_code {
inline constexpr int kOk = 0;
inline constexpr int kUsage = 64;         // a bad option or value
inline constexpr int kNotAModule = 65;    // an input that is not a four-channel module
inline constexpr int kNoInput = 66;       // an input (file or folder) that cannot be read
inline constexpr int kRefused = 67;       // a module of a kind the player does not play
inline constexpr int kToolMissing = 69;   // a program we need (ffmpeg) cannot be started
inline constexpr int kToolFailed = 70;    // that program failed
inline constexpr int kInternal = 70;      // an internal error (as kToolFailed: EX_SOFTWARE)
inline constexpr int kCannotCreate = 73;  // an output exists, is not a file, or has no folder
inline constexpr int kWriteFailed = 74;   // an output could not be written
inline constexpr int kClosed = 80;        // the live window was closed or Esc pressed
inline constexpr int kDisplayLost = 81;   // the live window's display went away
// Standard output's reader went away (a pipe into a program that has
// ended): 128 + SIGPIPE, as for the programs that SIGPIPE ends.
inline constexpr int kOutputClosed = 141;
// Stopped by signal `signal_number` (SIGINT 130, SIGTERM 143, SIGHUP 129).
constexpr int ForSignal(int signal_number) {
  return 128 + signal_number;
}
}  // namespace exit_code

// The outcome of a step: success, or an exit code with a message saying why
// (one line, without the program's name).
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Fail(int code, std::string message) { return Status(code, std::move(message)); }

  bool ok() const { return code_ == exit_code::kOk; }
  explicit operator bool() const { return ok(); }
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  // The same failure with `prefix` before its message ("--wav: ...").
  Status Prefixed(std::string_view prefix) const {
    if (ok()) return *this;
    return Status(code_, std::string(prefix) + message_);
  }

 private:
  Status(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code_ = exit_code::kOk;
  std::string message_;
};

}  // namespace host
