#pragma once
// Queries of the file system: whether something exists, the working directory, links, and whole
// files read for their content.

#include <cstdint>
#include <optional>
#include <string>

namespace gvo::sys {

/// Whether the status of path can be read, following symbolic links.
bool exists(const std::string& path);

/// The working directory: $PWD when it is absolute and names the current directory, else what
/// the system reports, else "".
std::string workingDirectory();

/// Which file a path leads to, so that one file reached under several names can be recognised.
struct FileIdentity {
  std::uint64_t device = 0;  ///< the device that holds it
  std::uint64_t inode = 0;   ///< its number on that device
  friend bool operator<(const FileIdentity& a, const FileIdentity& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }
};

/// The identity of the regular file path leads to (links followed), or nullopt when path is not
/// a regular file.
std::optional<FileIdentity> regularFileIdentity(const std::string& path);

/// The same for name within the directory open as dirFd (AT_FDCWD: the working directory).
std::optional<FileIdentity> regularFileIdentityAt(int dirFd, const char* name);

/// The whole content of the file at path, or nullopt when it can't be read.
std::optional<std::string> readWholeFile(const std::string& path);

/// The same for name within the directory open as dirFd (AT_FDCWD: the working directory).
std::optional<std::string> readWholeFileAt(int dirFd, const char* name);

}  // namespace gvo::sys
