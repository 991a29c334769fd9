#include "sys/fd.h"

#include <cerrno>

#include <unistd.h>

namespace gvo::sys {

std::optional<std::string> readAll(int fd, std::size_t sizeHint) {
  std::string data;
  // One byte more than the hint, so that a file of exactly that size ends with one read.
  data.resize(sizeHint != 0 ? sizeHint + 1 : 65536);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    used += static_cast<std::size_t>(n);
    if (n == 0 || (sizeHint != 0 && used < data.size() && used >= sizeHint)) break;
  }
  data.resize(used);
  return data;
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: a device that takes nothing
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int Fd::close() {
  int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace gvo::sys
