#include "host/common/fd_input.h"

#include <unistd.h>

#include <cerrno>

namespace host {

FdInputBuffer::int_type FdInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (at_end_) return traits_type::eof();
  ssize_t got;
  do {
    got = read(fd_, buffer_, sizeof buffer_);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // End of input; a read error reads as the end too (the show takes a
    // missing answer as 0).
    at_end_ = true;
    return traits_type::eof();
  }
  setg(buffer_, buffer_, buffer_ + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize FdInputBuffer::showmanyc() {
  return at_end_ ? -1 : 0;
}

}  // namespace host
