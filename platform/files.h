#pragma once
// Writing downloaded files into the override tree without ever leaving a partial file behind.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace gvo::files {

/// Creates dir and every missing ancestor with mode 0755 less the umask; an existing directory
/// (or a link to one) is fine; the error reads "mkdir PATH: reason" for the element that failed.
Status makeDirectories(const std::string& dir);

/// Replaces path with data as a whole: written to a temporary file beside it, flushed to disk and
/// renamed over it, so readers see the old state or the complete file; a dangling symbolic link
/// at path is written through to its target. Errors read "open|write|close PATH: reason".
Status writeFileAtomically(const std::string& path, std::string_view data);

/// The system's reason for errno value err, as a lower-case phrase such as "not a directory".
std::string reason(int err);

}  // namespace gvo::files
