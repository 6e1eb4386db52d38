#include "apps/modrender/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>

#include "apps/modrender/json.h"
#include "host/common/leftovers.h"
#include "host/common/output_file.h"
#include "host/common/stop.h"

namespace modrender {

namespace fs = std::filesystem;

namespace {

// Length-prefixed fields: "<bytes>:<text>".
void Put(std::string& out, const std::string& field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

struct Reader {
  const std::string& bytes;
  size_t at = 0;
  bool ok = true;

  std::string Next() {
    const size_t colon = bytes.find(':', at);
    if (!ok || colon == std::string::npos || colon == at || colon - at > 12) {
      ok = false;
      return "";
    }
    size_t length = 0;
    for (size_t i = at; i < colon; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') {
        ok = false;
        return "";
      }
      length = length * 10 + size_t(bytes[i] - '0');
    }
    if (colon + 1 + length > bytes.size()) {
      ok = false;
      return "";
    }
    at = colon + 1 + length;
    return bytes.substr(colon + 1, length);
  }
  uint64_t Count() {
    const std::string text = Next();
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != 0) ok = false;
    return value;
  }
  double Real() {
    const std::string text = Next();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != 0) ok = false;
    return value;
  }
};

std::string Real(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

std::string SerializeResult(const FileResult& r) {
  std::string out;
  Put(out, r.input);
  Put(out, r.output);
  Put(out, std::to_string(r.code + 1000));
  Put(out, r.message);
  Put(out, std::to_string(r.notes.size()));
  for (const std::string& note : r.notes) Put(out, note);
  Put(out, r.info);
  Put(out, Real(r.pass_s));
  Put(out, Real(r.length_s));
  Put(out, std::to_string(r.passes));
  Put(out, std::to_string(r.samples));
  Put(out, std::to_string(r.rate_hz));
  Put(out, std::to_string(r.effects.size()));
  for (const std::string& effect : r.effects) Put(out, effect);
  Put(out, std::to_string(r.limits.size()));
  for (const auto& [name, count] : r.limits) {
    Put(out, name);
    Put(out, std::to_string(count));
  }
  return out;
}

bool DeserializeResult(const std::string& bytes, FileResult& r) {
  Reader in{bytes};
  r = FileResult{};
  r.input = in.Next();
  r.output = in.Next();
  r.code = static_cast<int>(in.Count()) - 1000;
  r.message = in.Next();
  for (uint64_t n = in.Count(); in.ok && n > 0; --n) r.notes.push_back(in.Next());
  r.info = in.Next();
  r.pass_s = in.Real();
  r.length_s = in.Real();
  r.passes = static_cast<uint32_t>(in.Count());
  r.samples = in.Count();
  r.rate_hz = static_cast<uint32_t>(in.Count());
  for (uint64_t n = in.Count(); in.ok && n > 0; --n) r.effects.push_back(in.Next());
  for (uint64_t n = in.Count(); in.ok && n > 0; --n) {
    std::string name = in.Next();
    r.limits.emplace_back(std::move(name), in.Count());
  }
  return in.ok && in.at == bytes.size();
}

namespace {

// One module's worker process and what it has sent so far.
struct Worker {
  pid_t pid = -1;
  int fd = -1;  // the read end of its result pipe
  size_t index = 0;
  std::string bytes;
};

std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

// The batch's processes: the first worker leads a process group that the
// later ones join, so that one kill reaches all of them (a signal's
// second coming included, through host::Leftovers). The leader is reaped
// last, so that the group's number is not given to another process.
class WorkerGroup {
 public:
  ~WorkerGroup() {
    if (leftover_ >= 0) host::Leftovers::Forget(leftover_);
    if (leader_ > 0) {
      int status;
      waitpid(leader_, &status, 0);
    }
  }

  pid_t group() const { return leader_; }
  // Whether `pid` is the leader (not to be reaped before the end).
  bool leads(pid_t pid) const { return pid == leader_; }

  // Called in the parent right after fork, and in the child with its own pid.
  void Join(pid_t pid) {
    if (leader_ <= 0) {
      setpgid(pid, pid);
    } else {
      setpgid(pid, leader_);
    }
  }
  void Started(pid_t pid) {
    if (leader_ <= 0) {
      leader_ = pid;
      leftover_ = host::Leftovers::AddProcessGroup(pid);
    }
  }
  void Signal(int signal_number) const {
    if (leader_ > 0) kill(-leader_, signal_number);
  }

 private:
  pid_t leader_ = -1;
  int leftover_ = -1;
};

// The hidden folder in the output folder where the workers' files are
// written until complete; with the batch's Leftovers, so that nothing of it
// outlives a second signal.
class Staging {
 public:
  ~Staging() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
    if (leftover_ >= 0) host::Leftovers::Forget(leftover_);
  }
  host::Status Make(const std::string& folder) {
    std::string pattern = host::TemporaryPattern(
        (fs::path(folder.empty() ? "." : folder) / "modrender").string(), "partial");
    if (mkdtemp(pattern.data()) == nullptr) {
      return host::Status::Fail(host::exit_code::kCannotCreate,
                                "cannot make a folder for the outputs in \"" +
                                    (folder.empty() ? std::string(".") : folder) +
                                    "\": " + std::strerror(errno));
    }
    path_ = pattern;
    leftover_ = host::Leftovers::AddFolder(path_);
    return {};
  }
  const std::string& path() const { return path_; }
  int leftover() const { return leftover_; }

 private:
  std::string path_;
  int leftover_ = -1;
};

// The worker: one module, its result down `fd`; never returns.
[[noreturn]] void RunWorker(const std::string& input, const std::string& output,
                            const Options& options, const Streams& streams,
                            const std::string& staging, int staging_leftover, pid_t parent,
                            unsigned jobs, int fd) {
  // Ends with the batch, should the batch end without telling it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(host::exit_code::kInternal);
  // The staging folder is the batch's to remove, not this worker's.
  host::Leftovers::Forget(staging_leftover);
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  RenderStreams render;
  render.stdout_fd = -1;
  render.stop_signal = streams.stop_signal;
  render.temp_folder = staging;
  render.resample_helpers = ResampleHelpers(jobs);
  const FileResult result = RenderFile(input, output, options, render);
  const std::string bytes = SerializeResult(result);
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  _exit(0);
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunBatch(const Options& options, const Streams& streams) {
  std::ostream& err = *streams.err;
  std::ostream& out = *streams.out;
  const auto started = std::chrono::steady_clock::now();
  const size_t count = options.inputs.size();
  const bool renders = options.renders();

  std::vector<std::string> outputs(count);
  Staging staging;
  if (renders) {
    const std::string folder = options.output.empty()
                                   ? options.output_dir
                                   : fs::path(options.output).parent_path().string();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
      err << "modrender: the output folder \"" << folder << "\" "
          << (fs::exists(folder, ec) ? "is not a folder" : "does not exist") << "\n";
      return host::exit_code::kCannotCreate;
    }
    const FileFormat format = options.format.value_or(FileFormat::kWav);
    for (size_t i = 0; i < count; ++i) {
      // -o names the one module's output (with --json).
      outputs[i] = options.output.empty() ? OutputNameFor(options.inputs[i], folder, format)
                                          : options.output;
      for (size_t j = 0; j < i; ++j) {
        if (outputs[j] == outputs[i]) {
          err << "modrender: \"" << options.inputs[j] << "\" and \"" << options.inputs[i]
              << "\" would both be written to \"" << outputs[i] << "\"\n";
          return host::exit_code::kUsage;
        }
      }
    }
    if (host::Status made = staging.Make(folder); !made) {
      err << "modrender: " << made.message() << "\n";
      return made.code();
    }
  }

  const unsigned jobs = std::min<unsigned>(options.jobs != 0 ? options.jobs : CoreCount(),
                                           static_cast<unsigned>(count));
  std::vector<std::optional<FileResult>> results(count);
  std::vector<Worker> running;
  WorkerGroup group;
  size_t next_to_start = 0;
  size_t next_to_print = 0;
  size_t failed = 0;
  int first_failure = 0;
  int stop_signal = 0;
  const pid_t parent = getpid();
  const int wake_fd = host::StopSignals::wake_fd();
  out.flush();
  err.flush();

  auto print_ready = [&] {
    while (next_to_print < count && results[next_to_print]) {
      const FileResult& r = *results[next_to_print];
      if (r.code != 0) {
        ++failed;
        if (first_failure == 0) first_failure = r.code;
      }
      if (options.json) {
        out << ResultJson(r) << "\n";
      } else if (!r.info.empty()) {
        out << (next_to_print > 0 ? "\n" : "") << r.info;
      }
      out.flush();
      if (!options.quiet) {
        for (const std::string& note : r.notes) err << "modrender: note: " << note << "\n";
      }
      if (r.code != 0) {
        err << "modrender: " << r.message << "\n";
      } else if (!options.quiet && !r.output.empty()) {
        char line[96];
        if (r.pass_s >= 0) {
          std::snprintf(line, sizeof line, ": %.3f s (a pass %.3f s), %llu samples", r.length_s,
                        r.pass_s, static_cast<unsigned long long>(r.samples));
        } else {
          std::snprintf(line, sizeof line, ": %.3f s, %llu samples", r.length_s,
                        static_cast<unsigned long long>(r.samples));
        }
        err << "modrender: \"" << r.input << "\" -> \"" << r.output << "\"" << line << "\n";
      }
      err.flush();
      ++next_to_print;
    }
  };

  // The result of a module whose worker could not be started (errno says why).
  auto cannot_start = [](const std::string& input) {
    FileResult r;
    r.input = input;
    r.code = host::exit_code::kInternal;
    r.message = "\"" + input + "\": cannot start a worker: " + std::strerror(errno);
    return r;
  };
  while (next_to_print < count) {
    // Start workers up to -j, unless a stop was asked for.
    while (stop_signal == 0 && next_to_start < count && running.size() < jobs) {
      const size_t i = next_to_start++;
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) {
        results[i] = cannot_start(options.inputs[i]);
        continue;
      }
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        for (const Worker& w : running) close(w.fd);
        group.Join(getpid());
        RunWorker(options.inputs[i], renders ? outputs[i] : "", options, streams, staging.path(),
                  staging.leftover(), parent, jobs, fds[1]);
      }
      close(fds[1]);
      if (pid < 0) {
        close(fds[0]);
        results[i] = cannot_start(options.inputs[i]);
        continue;
      }
      group.Join(pid);
      group.Started(pid);
      running.push_back({pid, fds[0], i, {}});
    }
    print_ready();
    if (running.empty()) {
      if (stop_signal == 0 && next_to_start < count) continue;
      // Stopped: what was not started is not rendered.
      for (size_t i = next_to_print; i < count; ++i) {
        if (!results[i]) {
          FileResult r;
          r.input = options.inputs[i];
          r.code = host::exit_code::ForSignal(stop_signal);
          r.message = "\"" + r.input + "\": not rendered: stopped";
          results[i] = r;
        }
      }
      print_ready();
      break;
    }

    std::vector<pollfd> fds;
    for (const Worker& w : running) fds.push_back({w.fd, POLLIN, 0});
    const bool watch_stop = stop_signal == 0 && wake_fd >= 0;
    if (watch_stop) fds.push_back({wake_fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (watch_stop && fds.back().revents != 0) {
      const int number = host::StopSignals::signal_number();
      if (number != 0) {
        // Every worker stops as this process was asked to, and leaves no file.
        stop_signal = number;
        group.Signal(number);
      } else {
        // A worker's own signal woke us (the wake pipe is shared): not ours.
        host::StopSignals::Clear();
      }
    }
    for (size_t k = 0; k < running.size();) {
      Worker& w = running[k];
      if (fds[k].revents == 0) {
        ++k;
        continue;
      }
      char buffer[1 << 14];
      const ssize_t n = read(w.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        ++k;
        continue;
      }
      if (n > 0) {
        w.bytes.append(buffer, static_cast<size_t>(n));
        ++k;
        continue;
      }
      // The worker is done: its result, or what became of it.
      close(w.fd);
      int status = 0;
      if (group.leads(w.pid)) {
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(w.pid), &info, WEXITED | WNOWAIT);
        status = info.si_code == CLD_EXITED ? (info.si_status << 8) : info.si_status;
      } else {
        waitpid(w.pid, &status, 0);
      }
      FileResult r;
      if (!DeserializeResult(w.bytes, r)) {
        r = FileResult{};
        r.input = options.inputs[w.index];
        r.code = host::exit_code::kInternal;
        r.message = "\"" + r.input + "\": its worker ended without a result";
        if (WIFSIGNALED(status)) r.message += " (" + SignalName(WTERMSIG(status)) + ")";
      }
      results[w.index] = std::move(r);
      running.erase(running.begin() + static_cast<ptrdiff_t>(k));
      fds.erase(fds.begin() + static_cast<ptrdiff_t>(k));
    }
  }

  const double took_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (stop_signal != 0) {
    err << "modrender: stopped by " << SignalName(stop_signal)
        << "; no output file is left half-written\n";
    return host::exit_code::ForSignal(stop_signal);
  }
  if (!options.quiet && count > 1) {
    char tail[96];
    std::snprintf(tail, sizeof tail, " (%.2f s, %u at a time)", took_s, jobs);
    err << "modrender: " << (count - failed) << " of " << Plural(count, "module", "modules")
        << (renders ? " rendered" : " read") << ", " << failed << " failed" << tail << "\n";
  }
  return first_failure;
}

}  // namespace modrender
