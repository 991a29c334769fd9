#include "sys/output.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "sys/errors.h"

namespace gvo::sys {
namespace {

// The errno of the first failed write to standard output, 0 while all went through.
int g_outError = 0;
// Standard output was closed when the process started.
bool g_outClosed = false;

/// Writes all of text to fd; 0 or the errno that stopped it.
int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: a device that takes nothing
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void openClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
    // The result line has nowhere to go: /dev/null would swallow it as if it had been written.
    if (fd == STDOUT_FILENO) g_outClosed = true;
  }
}

void writeErr(std::string_view text) {
  writeAll(STDERR_FILENO, text);  // nowhere left to report a broken stream
}

void writeOut(std::string_view text) {
  if (g_outError != 0 || text.empty()) return;
  g_outError = g_outClosed ? EBADF : writeAll(STDOUT_FILENO, text);
}

base::Status standardOutputStatus() {
  if (g_outError == 0) return {};
  return base::Error{"write standard output: " + reason(g_outError)};
}

}  // namespace gvo::sys
