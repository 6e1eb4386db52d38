/*
 * Moves bytes between a raw file descriptor and a 4096-byte buffer behind the std::streambuf
 * interface. Input is refilled when a reader runs out, until the first end or error, which then
 * sticks. Output gathers until the buffer is full or synced, and its first failed write sticks
 * too.
 */
#include "host/common/fd_streams.h"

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

bool FdOutputBuffer::Drain() {
  const char* data = pbase();
  size_t left = size_t(pptr() - pbase());
  while (left > 0 && error_ == 0) {
    const ssize_t n = write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    left -= size_t(n);
  }
  // The buffer is emptied after a failure as well: unsent bytes are dropped, and with error_ set
  // later calls write nothing.
  setp(buffer_, buffer_ + sizeof buffer_);
  return error_ == 0;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdOutputBuffer::sync() {
  return Drain() ? 0 : -1;
}

}  // namespace host
