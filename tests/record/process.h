// Runs the project's programs from tests: an argument list (no shell), a
// working folder, standard input from a string, standard output and error
// caught, an optional PATH of the test's choosing, and a time limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Runs a program to its end and gives back its exit code, output and running time. RunProgram puts
// the input in a scratch folder, starts the program with its three standard streams tied to files
// there, polls until it ends or the limit passes, then reads the files back and deletes the
// folder. Files in place of pipes mean a program with much output cannot block on a full pipe
// while nobody reads.
extern char** environ;

namespace test {

// args must hold at least the program itself, given as a path: it is not looked up in PATH. An
// empty folder keeps the caller's working folder.
struct ProgramRun {
  std::vector<std::string> args;
  std::string folder;                            // working folder
  std::string input;                             // standard input
  std::optional<std::string> path;               // PATH for the program, else this one's
  std::chrono::seconds limit{180};               // killed after this
  std::chrono::milliseconds interrupt_after{0};  // > 0: send `interrupt_signal` then
  int interrupt_signal = SIGINT;
};

// An exit_code of -1 means the program never ran; if starting it failed, err holds the reason in
// place of the program's own output.
struct ProgramResult {
  int exit_code = -1;  // 128 + signal when a signal ended it
  bool timed_out = false;
  std::string out;
  std::string err;
  double wall_s = 0;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline ProgramResult RunProgram(const ProgramRun& run) {
  namespace fs = std::filesystem;
  ProgramResult result;
  // A writable array because mkdtemp fills in the X characters in place.
  char pattern[] = "/tmp/poemrun-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return result;
  const fs::path scratch = pattern;
  { std::ofstream(scratch / "in", std::ios::binary) << run.input; }
  const std::string in = (scratch / "in").string();
  const std::string out = (scratch / "out").string();
  const std::string err = (scratch / "err").string();

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    // The inherited PATH is dropped only when the test gives its own, so the program never sees
    // two.
    if (run.path && std::strncmp(*e, "PATH=", 5) == 0) continue;
    env_strings.emplace_back(*e);
  }
  if (run.path) env_strings.push_back("PATH=" + *run.path);
  // Pointers are taken only once env_strings is complete, since a growing vector may move its
  // strings and leave them dangling.
  std::vector<char*> env;
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  // Copied because argv needs writable char pointers and run is const.
  std::vector<std::string> args = run.args;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!run.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  // posix_spawn returns the error number itself, which is why strerror gets spawned and not errno.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    fs::remove_all(scratch);
    return result;
  }
  // With no interrupt asked for, it counts as already sent, so the loop skips it.
  bool interrupted = run.interrupt_after.count() == 0;
  int status = 0;
  for (;;) {
    // WNOHANG returns at once while the program runs, which lets the loop watch the interrupt time
    // and the limit.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!interrupted && elapsed >= run.interrupt_after) {
      kill(pid, run.interrupt_signal);
      interrupted = true;
    }
    if (elapsed >= run.limit) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      // The blocking wait collects the killed child, so no zombie stays behind and status is
      // filled in; a kill by SIGKILL gives 128 + 9 = 137.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Polling every 5 ms can make this a few milliseconds longer than the true running time.
  result.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  // Both files must be read before the scratch folder is removed.
  result.out = ReadText(out);
  result.err = ReadText(err);
  fs::remove_all(scratch);
  return result;
}

// Names in a folder, for checking that nothing was left behind.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Only the last part of each path is kept; subfolders are listed by name but not entered.
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace test
