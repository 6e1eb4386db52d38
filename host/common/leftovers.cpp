#include "host/common/leftovers.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace host {

namespace {

// A slot is free, being filled, a file, a folder or a process group.
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kFile = 2;
constexpr int kFolder = 3;
constexpr int kGroup = 4;
constexpr int kSlots = 64;

struct Slot {
  std::atomic<int> state{kFree};
  pid_t group = 0;
  char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

Slot g_slots[kSlots];

int Claim() {
  for (int i = 0; i < kSlots; ++i) {
    int free = kFree;
    if (g_slots[i].state.compare_exchange_strong(free, kFilling)) return i;
  }
  return -1;
}

int AddPath(const std::string& path, int kind) {
  if (path.size() >= PATH_MAX) return -1;
  const int i = Claim();
  if (i < 0) return -1;
  std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
  g_slots[i].state.store(kind, std::memory_order_release);
  return i;
}

// Removes the entries of a folder with plain system calls (no allocation,
// no stdio): safe in a signal handler.
void EmptyFolder(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2),
      // type (1), name.
      unsigned short length;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* name = buffer + at + 19;
      if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) {
        unlinkat(fd, name, 0);
      }
      at += length;
    }
  }
  close(fd);
}

}  // namespace

int Leftovers::AddFile(const std::string& path) {
  return AddPath(path, kFile);
}

int Leftovers::AddFolder(const std::string& path) {
  return AddPath(path, kFolder);
}

int Leftovers::AddProcessGroup(pid_t group) {
  if (group <= 0) return -1;
  const int i = Claim();
  if (i < 0) return -1;
  g_slots[i].group = group;
  g_slots[i].state.store(kGroup, std::memory_order_release);
  return i;
}

void Leftovers::Forget(int handle) {
  if (handle < 0 || handle >= kSlots) return;
  g_slots[handle].state.store(kFree, std::memory_order_release);
}

void Leftovers::UndoAll() {
  // The encoder first, so that it writes nothing more into its folder.
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kGroup) kill(-slot.group, SIGKILL);
  }
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kFile) unlink(slot.path);
  }
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kFolder) {
      EmptyFolder(slot.path);
      rmdir(slot.path);
    }
  }
}

}  // namespace host
