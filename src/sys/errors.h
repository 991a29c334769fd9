#pragma once
// The system's reasons for failed calls, worded the way our error lines show them.

#include <string>

namespace gvo::sys {

/// The system's reason for errno value err, as a lower-case phrase such as "not a directory".
std::string reason(int err);

}  // namespace gvo::sys
