// A program started from a test as a child process, its standard input on a
// pipe the test writes to (or /dev/null), its output into files; killed and
// reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test {

// The full path of `program` on PATH, or "" when it is not there.
inline std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    std::string candidate = rest.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A child process; killed (SIGKILL) and reaped when the object goes if it
// still runs.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    CloseInput();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
  }

  // Starts `args` with `env` added to the environment. Standard input is a
  // pipe when `with_input`, else /dev/null; output goes to the given files.
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             bool with_input, const std::string& out_path, const std::string& err_path,
             const std::string& cwd = "") {
    int in_pipe[2] = {-1, -1};
    if (with_input && pipe(in_pipe) != 0) return false;
    exited_ = false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (with_input) {
        dup2(in_pipe[0], 0);
        close(in_pipe[0]);
        close(in_pipe[1]);
      } else {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
      }
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (with_input) {
      close(in_pipe[0]);
      input_ = in_pipe[1];
    }
    return true;
  }

  void Type(const std::string& text) {
    if (input_ >= 0) {
      ssize_t n = write(input_, text.data(), text.size());
      (void)n;
    }
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Waits up to `limit` for the end; the exit status, or nullopt if still running.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      pid_t got = wait4(pid_, &status, WNOHANG, &usage_);
      if (got == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Signal(int number) { kill(pid_, number); }
  pid_t pid() const { return pid_; }
  bool exited() const { return exited_; }
  // What the finished process used (the kernel's accounting), once Wait has
  // seen its end.
  const rusage& usage() const { return usage_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
  rusage usage_{};
};

}  // namespace test
