#pragma once
// Hiding passwords in URLs given as text, before they are printed.

#include <string>
#include <string_view>

namespace gvo::http {

/// Replaces the password of a URL given as raw text, parseable or not, with "***".
std::string redactText(std::string_view text);

}  // namespace gvo::http
