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
  return ::fstatat(dirFd_, std::string(name_).c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FileIdentity> DirectoryEntry::regularFileIdentity() const {
  struct stat st;
  if (::fstatat(dirFd_, std::string(name_).c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::string> DirectoryEntry::readContent() const {
  Fd fd(::openat(dirFd_, std::string(name_).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st;
  const std::size_t size =
      ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return readAll(fd.get(), size);
}

void forEachEntry(const std::string& dir, const std::function<void(const DirectoryEntry&)>& visit) {
  std::unique_ptr<DIR, DirClose> d(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return;
  const int fd = ::dirfd(d.get());
  while (const dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    visit(DirectoryEntry(fd, name, e->d_type));
  }
}

}  // namespace gvo::sys
