#include "sys/output.h"

#include <cerrno>

#include <unistd.h>

namespace gvo::sys {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a broken stream
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void writeErr(std::string_view text) {
  writeAll(STDERR_FILENO, text);
}
void writeOut(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

}  // namespace gvo::sys
