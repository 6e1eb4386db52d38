// What a run has on disk and in child processes while it writes its outputs
// (temporary files and folders, the encoder's process group), kept where a
// signal handler can undo it: when a second signal ends the process at once,
// nothing of the run is left behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace host {

class Leftovers {
 public:
  // A temporary file to remove if the process must end at once. Returns a
  // handle for Forget, or -1 when the table is full (the file is then only
  // removed by the normal clean-up).
  static int AddFile(const std::string& path);
  // A temporary folder to remove with the files in it (one level deep).
  static int AddFolder(const std::string& path);
  // A process group to kill if the process must end at once.
  static int AddProcessGroup(pid_t group);
  // The path or group was removed or committed, or the process was reaped.
  static void Forget(int handle);

  // Async-signal-safe: kills the process groups, removes the files, then
  // the folders. For a signal handler that ends the process.
  static void UndoAll();
};

}  // namespace host
