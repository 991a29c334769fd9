#pragma once
// The character rules of URLs: which bytes each part of a URL may hold as they are, percent
// escaping and unescaping, and the syntax of a port.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace gvo::http::url {

/// The part of a URL a byte is escaped or validated for; each part allows its own set.
enum class Part { Path, Host, Zone, UserPassword, Fragment };

/// Whether byte c must be percent-encoded to stand in the given part.
bool shouldEscape(unsigned char c, Part part);

/// s with every byte that shouldEscape() names written as %XX (upper-case hex).
std::string escape(std::string_view s, Part part);

/// name with "%", "#" and "?" written as %25, %23 and %3F, so that the name, put into the path
/// of a URL text, is read back as exactly these bytes instead of starting an escape, a fragment
/// or a query; "/" stays a separator, and every other byte is left to the escaping of the path.
std::string escapeNameInPath(std::string_view name);

/// s with its %XX escapes decoded, checked against what the part allows; the error is the bare
/// cause (such as `invalid URL escape "%zz"`), without the URL.
base::Expected<std::string> unescape(std::string_view s, Part part);

/// Whether s, possibly holding escapes, needs no further escaping to stand in the given part.
bool validEncoded(std::string_view s, Part part);

/// Whether s may stand as the userinfo of an authority (before the "@"), escapes included.
bool validUserinfo(std::string_view s);

/// Whether s holds an ASCII control byte (below 0x20, or 0x7f).
bool hasControlByte(std::string_view s);

/// How many bytes at the start of s can form a scheme: a letter, then letters, digits, "+", "-"
/// and "."; 0 when s does not start with a letter.
std::size_t schemeLength(std::string_view s);

/// Whether colonPort is empty or ":" followed by digits only.
bool validOptionalPort(std::string_view colonPort);

}  // namespace gvo::http::url
