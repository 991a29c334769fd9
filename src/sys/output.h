#pragma once
// Unbuffered writes to the standard streams, so every diagnostic line is out as it happens.

#include <string_view>

namespace gvo::sys {

/// Writes all of text to standard error at once, retrying on interruption; errors are ignored.
void writeErr(std::string_view text);

/// Writes all of text to standard output at once, retrying on interruption; errors are ignored.
void writeOut(std::string_view text);

}  // namespace gvo::sys
