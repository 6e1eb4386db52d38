// Console input straight from a file descriptor (standard input), for the
// live front-end: the machine can poll() the descriptor before each read
// that would block, so a stop request is not held up by a waiting read.
#pragma once

#include <streambuf>

namespace host {

class FdInputBuffer : public std::streambuf {
 public:
  explicit FdInputBuffer(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

 protected:
  int_type underflow() override;
  std::streamsize showmanyc() override;

 private:
  int fd_;
  bool at_end_ = false;
  char buffer_[4096];
};

}  // namespace host
