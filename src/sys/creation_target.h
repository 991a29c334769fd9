#pragma once
// Where opening a path for writing would create its file, found the way the system itself walks
// the path, so that a write through a dangling symbolic link lands where the link points.

#include <string>

#include "sys/fd.h"

namespace gvo::sys {

/// A file to create or replace: the real directory that holds it and its name there.
struct CreationTarget {
  Fd dir;            ///< the directory, opened for use as the base of *at() calls
  std::string name;  ///< one path element, never a symbolic link when it was resolved
};

/// Resolves path as opening it for writing with creation would: the directory part is walked by
/// the system (directory links and ".." taken physically), and a symbolic link in the last place
/// is followed from the real directory that holds it, link after link, until a name that is not
/// a link. Returns 0 and fills out, or the errno the open would fail with: ELOOP after 40 links,
/// EISDIR for a name ending in "/" (or ".", ".."), or the error of a directory on the way.
int resolveCreationTarget(const std::string& path, CreationTarget& out);

}  // namespace gvo::sys
