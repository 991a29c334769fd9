#pragma once
// Listing the entries of a directory.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sys/file_system.h"

namespace gvo::sys {

/// One entry of a directory being listed; valid only during the visit that receives it.
class DirectoryEntry {
 public:
  /// The entry's name within its directory.
  std::string_view name() const { return name_; }

  /// Whether the entry is a directory, symbolic links followed; the listing's own type answers
  /// for everything but links (and file systems that give no type), which cost a status query.
  bool isDirectory() const;

  /// The identity of the regular file the entry leads to (links followed), or nullopt when it
  /// leads to no regular file.
  std::optional<FileIdentity> regularFileIdentity() const;

  /// The whole content of the file the entry leads to, or nullopt when it can't be read.
  std::optional<std::string> readContent() const;

 private:
  friend void forEachEntryAt(int, const char*, const std::function<void(const DirectoryEntry&)>&);
  DirectoryEntry(int dirFd, std::string_view name, unsigned char type)
      : dirFd_(dirFd), name_(name), type_(type) {}
  int dirFd_;
  std::string_view name_;
  unsigned char type_;
};

/// Calls visit for each entry of dir ("" is the working directory) except "." and "..", in the
/// order the system lists them; a directory that cannot be read has no entries.
void forEachEntry(const std::string& dir, const std::function<void(const DirectoryEntry&)>& visit);

/// The same for the directory dir within the directory open as dirFd.
void forEachEntryAt(int dirFd, const char* dir,
                    const std::function<void(const DirectoryEntry&)>& visit);

}  // namespace gvo::sys
