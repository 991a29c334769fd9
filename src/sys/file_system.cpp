/*
 * Answers questions about paths with stat calls that follow links, and reads whole files through
 * an owned descriptor. The path forms pass AT_FDCWD to the descriptor-relative ones, so both share
 * one implementation. Failures come back as false, "" or nullopt, without a reason.
 */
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
    // PWD is inherited text and may be stale, so it counts only when device and inode match ".";
    // unlike getcwd's answer, it can keep symbolic links.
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

std::optional<FileIdentity> regularFileIdentity(const std::string& path) {
  return regularFileIdentityAt(AT_FDCWD, path.c_str());
}

std::optional<FileIdentity> regularFileIdentityAt(int dirFd, const char* name) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::string> readWholeFile(const std::string& path) {
  return readWholeFileAt(AT_FDCWD, path.c_str());
}

std::optional<std::string> readWholeFileAt(int dirFd, const char* name) {
  Fd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st;
  // A failed fstat or a reported size of 0, as /proc files give, becomes hint 0, and readAll then
  // reads until end of file.
  const std::size_t size =
      ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return readAll(fd.get(), size);
}

}  // namespace gvo::sys
