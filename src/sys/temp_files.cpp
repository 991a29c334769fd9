#include "sys/temp_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/directory.h"

namespace gvo::sys {
namespace {

constexpr std::string_view kPrefix = ".get-values-overrides.";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomChars = 6;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Without locks, a temporary is taken to be abandoned once nobody has written to it for this
// long; a whole download is held in memory before its file is written, so a live write is never
// that slow.
constexpr std::time_t kStaleWithoutLocksSeconds = 3600;

// The temporary of the write in progress, for the signal handler. Single-threaded use only.
volatile sig_atomic_t g_hasPending = 0;
int g_pendingDir = -1;
char g_pendingName[NAME_MAX + 1];

extern "C" void removePendingTemp(int sig) {
  if (g_hasPending) ::unlinkat(g_pendingDir, g_pendingName, 0);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Whether name in dir is still the file open as fd.
bool nameIsFile(int dir, const std::string& name, int fd) {
  struct stat byName, byFd;
  return ::fstatat(dir, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &byFd) == 0 && sameFile(byName, byFd);
}

bool lockUnsupported(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EBADF;
}

bool oldEnough(const struct stat& st) {
  return std::time(nullptr) - st.st_mtime > kStaleWithoutLocksSeconds;
}

void removeIfStale(int dir, const std::string& name) {
  // Opened for writing where we may, as some network file systems lock only such descriptors.
  Fd fd(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && (errno == EACCES || errno == EPERM)) {
    fd = Fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  struct stat st;
  if (!fd) {
    // Unreadable to us: only its age can tell. A link of that name is never ours.
    if (errno != ELOOP && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && oldEnough(st)) {
      ::unlinkat(dir, name.c_str(), 0);
    }
    return;
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (!lockUnsupported(errno) || !oldEnough(st)) return;  // a writer holds it, or may
  }
  // Still the file just checked, not one that took its name meanwhile.
  if (nameIsFile(dir, name, fd.get())) ::unlinkat(dir, name.c_str(), 0);
}

void fillRandom(unsigned char* bytes, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::getrandom(bytes + got, count - got, GRND_NONBLOCK);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == count) return;
  // No entropy source: the process id, the clock and a counter still differ between tries;
  // creation with O_EXCL settles any collision.
  static std::uint64_t counter = 0;
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  std::uint64_t x = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(now) ^ ++counter;
  for (std::size_t i = got; i < count; ++i) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    bytes[i] = static_cast<unsigned char>(x >> 56);
  }
}

}  // namespace

bool isTempName(std::string_view name) {
  if (name.size() != kPrefix.size() + kRandomChars + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.substr(kPrefix.size() + kRandomChars) != kSuffix) return false;
  std::string_view random = name.substr(kPrefix.size(), kRandomChars);
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return kAlphabet.find(c) != std::string_view::npos; });
}

std::string newTempName() {
  unsigned char bytes[kRandomChars];
  fillRandom(bytes, kRandomChars);
  std::string name(kPrefix);
  for (unsigned char byte : bytes) name.push_back(kAlphabet[byte % kAlphabet.size()]);
  name += kSuffix;
  return name;
}

bool lockAsWriter(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || lockUnsupported(errno);
}

Fd createNamedTemp(int dir, std::string& name) {
  for (int tries = 0; tries < 100; ++tries) {
    name = newTempName();
    Fd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fd;
    }
    // Between creation and lock, a later run's cleaner may take the file for stale and remove
    // it: then the lock is busy, or the name no longer leads to this file, and we start again.
    if (lockAsWriter(fd.get()) && nameIsFile(dir, name, fd.get())) return fd;
  }
  errno = EEXIST;
  return Fd();
}

void removeStaleTemps(int dir) {
  static std::set<std::pair<dev_t, ino_t>> seen;
  struct stat st;
  if (::fstat(dir, &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) return;
  std::vector<std::string> names;
  forEachEntryAt(dir, ".", [&](const DirectoryEntry& entry) {
    if (isTempName(entry.name())) names.emplace_back(entry.name());
  });
  for (const std::string& name : names) removeIfStale(dir, name);
}

PendingTemp::PendingTemp(int dir, const std::string& name) : dir_(dir), name_(name) {
  if (name.size() <= NAME_MAX) {
    std::memcpy(g_pendingName, name.c_str(), name.size() + 1);
    g_pendingDir = dir;
    g_hasPending = 1;
  }
}

PendingTemp::~PendingTemp() {
  g_hasPending = 0;
  if (!committed_) ::unlinkat(dir_, name_.c_str(), 0);
}

void PendingTemp::commit() {
  g_hasPending = 0;
  committed_ = true;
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

}  // namespace gvo::sys
