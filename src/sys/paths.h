#pragma once
// Lexical path rules: joining, cleaning and the directory part, with no file system access.

#include <initializer_list>
#include <string>
#include <string_view>

namespace gvo::sys::paths {

/// Returns the shortest lexically equivalent path: repeated "/" collapsed, "." removed, ".."
/// removing the element before it (never above the root; kept in front of a relative path), no
/// trailing "/"; the empty path becomes ".".
std::string clean(std::string_view path);

/// Cleans path into out, reusing out's storage.
void cleanInto(std::string_view path, std::string& out);

/// Joins the non-empty parts with "/" and cleans the result; all parts empty gives "".
std::string join(std::initializer_list<std::string_view> parts);

/// Returns all but the last element of path, cleaned; "." when path has no directory part.
std::string dir(std::string_view path);

}  // namespace gvo::sys::paths
