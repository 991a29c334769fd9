#include "sys/fd.h"

#include <cerrno>

#include <unistd.h>

namespace gvo::sys {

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
