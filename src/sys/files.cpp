#include "sys/files.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/creation_target.h"
#include "sys/errors.h"
#include "sys/fd.h"
#include "sys/temp_files.h"

namespace gvo::sys {
namespace {

base::Error pathError(const char* op, const std::string& path, int err) {
  return base::Error{std::string(op) + " " + path + ": " + reason(err)};
}

mode_t processUmask() {
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

/// What the write replaces: whether a file of that name exists, and its mode and owner.
struct Replaced {
  bool exists = false;
  bool regular = false;
  struct stat st {};
};

Replaced replacedFile(const CreationTarget& target) {
  Replaced r;
  if (::fstatat(target.dir.get(), target.name.c_str(), &r.st, AT_SYMLINK_NOFOLLOW) == 0) {
    r.exists = true;
    r.regular = S_ISREG(r.st.st_mode);
  }
  return r;
}

/// Gives the temporary file the owner and mode the result must have; 0 or an errno.
int applyOwnerAndMode(int fd, const Replaced& replaced) {
  // A replaced file keeps its mode; a new one gets 0644 less the umask.
  mode_t mode = 0644 & ~processUmask();
  if (replaced.regular) {
    mode = replaced.st.st_mode & 07777;
    if (::fchown(fd, replaced.st.st_uid, replaced.st.st_gid) != 0) {
      // Only root may give a file away; the owner then stays the writer.
    }
  }
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

/// Writes all of data to fd and flushes it to disk; 0 or an errno.
int writeAndSync(int fd, std::string_view data) {
  if (int err = writeAll(fd, data)) return err;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Naming an unnamed file was impossible (no /proc, and no right to link by descriptor).
constexpr int kCannotName = -1;

/// Gives the unnamed file open as fd the name in dir; 0, kCannotName or an errno.
int nameUnnamed(int fd, int dir, const std::string& name) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == ENOENT || errno == EPERM ? kCannotName : errno;
}

/// The file system cannot make unnamed files: the named way is taken instead.
bool refusesUnnamed(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

/// The outcome of the unnamed way: done (with its status), or not possible here.
struct UnnamedOutcome {
  bool possible = true;
  base::Status status;
};

UnnamedOutcome writeUnnamed(const std::string& path, const CreationTarget& target,
                            const Replaced& replaced, std::string_view data) {
  const int dir = target.dir.get();
  Fd fd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) {
    if (refusesUnnamed(errno)) return {false, {}};
    return {true, pathError("open", path, errno)};
  }
  // Locked before it ever has a name, so no cleaner takes it for abandoned.
  lockAsWriter(fd.get());
  if (int err = applyOwnerAndMode(fd.get(), replaced)) return {true, pathError("open", path, err)};
  if (int err = writeAndSync(fd.get(), data)) return {true, pathError("write", path, err)};

  if (!replaced.exists) {
    // Nothing to replace: the complete file takes its name in one step.
    int err = nameUnnamed(fd.get(), dir, target.name);
    if (err == kCannotName) return {false, {}};
    if (err == 0) {
      if (fd.close() != 0) return {true, pathError("close", path, errno)};
      return {};
    }
    if (err != EEXIST) return {true, pathError("close", path, err)};
  }
  // A file is there: a named link first, then an atomic rename over it.
  std::string temp;
  int err = EEXIST;
  for (int tries = 0; tries < 100 && err == EEXIST; ++tries) {
    temp = newTempName();
    err = nameUnnamed(fd.get(), dir, temp);
  }
  if (err == kCannotName) return {false, {}};
  if (err) return {true, pathError("close", path, err)};
  PendingTemp pending(dir, temp);
  if (::renameat(dir, temp.c_str(), dir, target.name.c_str()) != 0) {
    return {true, pathError("close", path, errno)};
  }
  pending.commit();
  if (fd.close() != 0) return {true, pathError("close", path, errno)};
  return {};
}

base::Status writeNamed(const std::string& path, const CreationTarget& target,
                        const Replaced& replaced, std::string_view data) {
  const int dir = target.dir.get();
  std::string temp;
  Fd fd = createNamedTemp(dir, temp);
  if (!fd) return pathError("open", path, errno);
  PendingTemp pending(dir, temp);
  if (int err = applyOwnerAndMode(fd.get(), replaced)) return pathError("open", path, err);
  if (int err = writeAndSync(fd.get(), data)) return pathError("write", path, err);
  // Renamed while still open, so the writer's lock covers the temporary until it is gone.
  if (::renameat(dir, temp.c_str(), dir, target.name.c_str()) != 0) {
    return pathError("close", path, errno);
  }
  pending.commit();
  if (fd.close() != 0) return pathError("close", path, errno);
  return {};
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

base::Status writeFileAtomically(const std::string& path, std::string_view data, TempFile temp) {
  installInterruptCleanup();
  CreationTarget target;
  if (int err = resolveCreationTarget(path, target)) return pathError("open", path, err);
  // A run killed while writing here left its named temporary behind; it goes now.
  removeStaleTemps(target.dir.get());
  const Replaced replaced = replacedFile(target);
  if (temp == TempFile::UnnamedWherePossible) {
    UnnamedOutcome unnamed = writeUnnamed(path, target, replaced, data);
    if (unnamed.possible) return unnamed.status;
  }
  return writeNamed(path, target, replaced, data);
}

}  // namespace gvo::sys
