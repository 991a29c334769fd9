#pragma once
// Hiding passwords in URLs given as text, before they are printed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gvo::http {

/// Where a password stands in a URL text: the bytes from begin up to end, which is the "@" that
/// ends the userinfo.
struct PasswordSpan {
  std::size_t begin;  ///< just after the ":" that follows the user name
  std::size_t end;    ///< the "@" before the host
};

/// The password of a URL given as raw text, parseable or not: from the ":" after the user name
/// up to the last "@" of the text. A password may hold any byte ("/", "?", "#" and "@"
/// included), so the part after "//" up to the first "/", "?" or "#" counts as the authority
/// only when it reads as a plain host[:port] without a userinfo; nullopt when there is no
/// password.
std::optional<PasswordSpan> findPassword(std::string_view text);

/// Whether the password holds a "/", "?" or "#": a parse ends the authority there and reads a
/// piece of the password as host, port or path.
bool runsPastAuthority(std::string_view text, const PasswordSpan& password);

/// text with its password, as findPassword() finds it, replaced by "***".
std::string redactText(std::string_view text);

}  // namespace gvo::http
