#pragma once
// Writing downloaded files into the override tree without ever leaving a partial file behind.

#include <string>
#include <string_view>

#include "base/expected.h"

namespace gvo::sys {

/// Creates dir and every missing ancestor with mode 0755 less the umask; an existing directory
/// (or a link to one) is fine; the error reads "mkdir PATH: reason" for the element that failed.
base::Status makeDirectories(const std::string& dir);

/// Replaces path with data as a whole: written to a temporary file beside it, flushed to disk and
/// renamed over it, so readers see the old state or the complete file; a dangling symbolic link
/// at path is written through to its target. Errors read "open|write|close PATH: reason".
base::Status writeFileAtomically(const std::string& path, std::string_view data);

}  // namespace gvo::sys
