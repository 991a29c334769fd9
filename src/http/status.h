#pragma once
// Standard reason phrases of HTTP status codes, for replies that carry none of their own.

#include <string_view>

namespace gvo::http {

/// The registered reason phrase of code ("Not Found" for 404), or "" for an unknown code.
std::string_view reasonPhrase(long code);

}  // namespace gvo::http
