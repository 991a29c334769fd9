#pragma once
// The get-values-overrides command: its options and their defaults, the help text, and the run
// handler that reports the settings, walks the candidates and prints the result line.

#include "cli/command.h"

namespace gvo {

/// Builds the get-values-overrides command; the default of --path is the working directory at
/// the time of the call.
cli::Command newRootCommand();

}  // namespace gvo
