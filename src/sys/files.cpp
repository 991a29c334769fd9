#include "sys/files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/errors.h"
#include "sys/fd.h"
#include "sys/file_system.h"
#include "sys/paths.h"

namespace gvo::sys {
namespace {

base::Error pathError(const char* op, const std::string& path, int err) {
  return base::Error{std::string(op) + " " + path + ": " + reason(err)};
}

// The temporary file of the write in progress, removed if the run is interrupted, so that a
// Ctrl-C leaves no stray file. Single-threaded use only.
char g_pendingTemp[PATH_MAX + 1];
volatile sig_atomic_t g_hasPendingTemp = 0;

extern "C" void removePendingTemp(int sig) {
  if (g_hasPendingTemp) ::unlink(g_pendingTemp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void installInterruptCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      std::signal(sig, removePendingTemp);
    }
  }
}

/// Removes the temporary file unless it was renamed into place.
class PendingTemp {
 public:
  explicit PendingTemp(const std::string& path) : path_(path) {
    if (path.size() <= PATH_MAX) {
      std::memcpy(g_pendingTemp, path.c_str(), path.size() + 1);
      g_hasPendingTemp = 1;
    }
  }
  ~PendingTemp() {
    g_hasPendingTemp = 0;
    if (!committed_) ::unlink(path_.c_str());
  }
  PendingTemp(const PendingTemp&) = delete;
  PendingTemp& operator=(const PendingTemp&) = delete;
  void commit() {
    g_hasPendingTemp = 0;
    committed_ = true;
  }

 private:
  std::string path_;
  bool committed_ = false;
};

// Follows a chain of symbolic links to the path that a write through it would create.
std::string finalTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::optional<std::string> link = readLink(current);
    if (!link || link->empty()) return current;
    current = (*link)[0] == '/' ? *link : paths::join({paths::dir(current), *link});
  }
  return current;
}

mode_t processUmask() {
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

base::Status makeDirectories(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  // Create the parent first; trailing separators are skipped so "a/b/" has the parent "a".
  std::size_t end = dir.size();
  while (end > 0 && dir[end - 1] == '/') --end;
  std::size_t slash = end;
  while (slash > 0 && dir[slash - 1] != '/') --slash;
  if (slash > 1) {
    if (base::Status parent = makeDirectories(dir.substr(0, slash - 1)); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    int err = errno;
    // Another process may have made it meanwhile; only a directory is good enough.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, err);
  }
  return {};
}

base::Status writeFileAtomically(const std::string& path, std::string_view data) {
  installInterruptCleanup();
  const std::string target = finalTarget(path);
  const std::string dir = paths::dir(target);
  std::string base = target.substr(target.rfind('/') + 1);
  std::string tmpl = (dir == "." && target.find('/') == std::string::npos ? "" : dir + "/") + "." +
                     base + ".tmp-XXXXXX";

  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return pathError("open", path, errno);
  PendingTemp pending(name.data());

  // An existing file keeps its mode; a new one gets 0644 less the umask.
  mode_t mode = 0644 & ~processUmask();
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
    if (::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0) {
      // Only root may give a file away; the owner then stays the writer.
    }
  }
  if (::fchmod(fd.get(), mode) != 0) return pathError("open", path, errno);

  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return pathError("write", path, errno);
  if (fd.close() != 0) return pathError("close", path, errno);
  if (::rename(name.data(), target.c_str()) != 0) return pathError("close", path, errno);
  pending.commit();
  return {};
}

}  // namespace gvo::sys
