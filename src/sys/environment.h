#pragma once
// Reading the process environment.

#include <string_view>

namespace gvo::sys {

/// The value of the environment variable name, or "" when it is unset or empty.
std::string_view environmentValue(const char* name);

}  // namespace gvo::sys
