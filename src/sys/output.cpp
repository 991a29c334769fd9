#include "sys/output.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "sys/errors.h"
#include "sys/fd.h"

namespace gvo::sys {
namespace {

// The errno of the first failed write to standard output, 0 while all went through.
int g_outError = 0;
// Standard output was closed when the process started.
bool g_outClosed = false;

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
