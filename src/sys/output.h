#pragma once
// The standard streams: unbuffered writes, so every diagnostic line is out as it happens, and the
// descriptors 0, 1 and 2 kept taken, so that no file or socket ever lands on them.

#include <string_view>

#include "base/expected.h"

namespace gvo::sys {

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that files and
/// sockets opened later never take a standard stream's number; a standard output found closed
/// is remembered, and every later write to it fails. Call it first thing in main.
void openClosedStandardStreams();

/// Writes all of text to standard error at once, retrying on interruption; errors are ignored.
void writeErr(std::string_view text);

/// Writes all of text to standard output at once, retrying on interruption; the first failure is
/// kept for standardOutputStatus, and nothing more is written after it.
void writeOut(std::string_view text);

/// Success while every write to standard output went through, else the error
/// "write standard output: REASON" of the first that failed.
base::Status standardOutputStatus();

}  // namespace gvo::sys
