/*
 * Lists a directory through readdir and hands each entry to a callback. An entry borrows the
 * listing's descriptor and readdir's name buffer, so its queries resolve the name inside the open
 * directory, and neither outlives the visit.
 */
#include "sys/directory.h"

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "sys/fd.h"

namespace gvo::sys {
namespace {

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool DirectoryEntry::isDirectory() const {
  if (type_ == DT_DIR) return true;
  if (type_ != DT_LNK && type_ != DT_UNKNOWN) return false;
  struct stat st;
  // Flag 0 follows links: a link to a directory counts, a dangling one fails the call and gives
  // false.
  return ::fstatat(dirFd_, std::string(name_).c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FileIdentity> DirectoryEntry::regularFileIdentity() const {
  return regularFileIdentityAt(dirFd_, std::string(name_).c_str());
}

std::optional<std::string> DirectoryEntry::readContent() const {
  return readWholeFileAt(dirFd_, std::string(name_).c_str());
}

void forEachEntry(const std::string& dir, const std::function<void(const DirectoryEntry&)>& visit) {
  forEachEntryAt(AT_FDCWD, dir.empty() ? "." : dir.c_str(), visit);
}

void forEachEntryAt(int dirFd, const char* dir,
                    const std::function<void(const DirectoryEntry&)>& visit) {
  Fd opened(::openat(dirFd, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return;
  // If fdopendir fails, opened still owns the descriptor and closes it; after success closedir
  // does, hence the release below.
  std::unique_ptr<DIR, DirClose> d(::fdopendir(opened.get()));
  if (!d) return;
  const int fd = opened.release();  // the listing owns it now
  while (const dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    visit(DirectoryEntry(fd, name, e->d_type));
  }
}

}  // namespace gvo::sys
