#include "sys/file_system.h"

#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/environment.h"
#include "sys/fd.h"

namespace gvo::sys {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string workingDirectory() {
  struct stat dot;
  if (::stat(".", &dot) != 0) return "";
  const std::string pwd(environmentValue("PWD"));
  if (!pwd.empty() && pwd[0] == '/') {
    struct stat st;
    if (::stat(pwd.c_str(), &st) == 0 && st.st_dev == dot.st_dev && st.st_ino == dot.st_ino) {
      return pwd;
    }
  }
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::optional<std::string> readLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  // The size lstat reports can be 0 (some file systems) or stale; grow until the text fits.
  std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 64) + 1);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size())
      return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::optional<FileIdentity> regularFileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::string> readWholeFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st;
  const std::size_t size =
      ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return readAll(fd.get(), size);
}

}  // namespace gvo::sys
