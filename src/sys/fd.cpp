#include "sys/fd.h"

#include <unistd.h>

namespace gvo::sys {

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
