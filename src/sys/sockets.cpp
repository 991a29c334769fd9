/*
 * Passes socket calls straight to the system, leaving errno as they set it.
 */
#include "sys/sockets.h"

#include <sys/socket.h>
#include <unistd.h>

namespace gvo::sys {

int openSocket(int family, int type, int protocol) {
  // Set at creation, so no exec in between can inherit the descriptor.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int closeSocket(int fd) {
  return ::close(fd);
}

bool hasPeer(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

}  // namespace gvo::sys
