#pragma once
// Writing downloaded files into the override tree without ever leaving a partial file behind.

#include <string>
#include <string_view>

#include "base/expected.h"

namespace gvo::sys {

/// Creates dir and every missing ancestor with mode 0755 less the umask; an existing directory
/// (or a link to one) is fine; the error reads "mkdir PATH: reason" for the element that failed.
base::Status makeDirectories(const std::string& dir);

/// How writeFileAtomically makes its temporary file.
enum class TempFile {
  UnnamedWherePossible,  ///< an unnamed file (O_TMPFILE), else a named one
  NamedOnly,             ///< always a named one, as where the file system has no unnamed files
};

/// Replaces the file that opening path for writing would create (a dangling symbolic link is
/// written through to its target, resolved as the system resolves it) with data as a whole:
/// written to a temporary file in the same directory, flushed to disk and then given the name,
/// so readers see the old state or the complete file. A new file gets mode 0644 less the umask,
/// a replaced one keeps its mode and, where allowed, its owner. Errors read
/// "open|write|close PATH: reason" with path as given.
base::Status writeFileAtomically(const std::string& path, std::string_view data,
                                 TempFile temp = TempFile::UnnamedWherePossible);

}  // namespace gvo::sys
