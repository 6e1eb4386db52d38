// Loaded into a program (LD_PRELOAD) to make its files behave as on a
// filesystem without hard links (FAT, exFAT): link() fails with EPERM and
// rename() cannot be told not to replace (renameat2 flags give EINVAL).
// Children do not inherit it.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>

namespace {

[[gnu::constructor]] void KeepToThisProcess() {
  unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" {

int link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

int linkat(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}

int renameat2(int, const char*, int, const char*, unsigned int) {
  errno = EINVAL;
  return -1;
}

}  // extern "C"
