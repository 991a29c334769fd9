#pragma once
// The tool's own completion rules: option names, the charts and subcharts of the override tree,
// and the feature names found in an override directory. Reads directories, never writes.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace gvo::completion {

/// Answers a completion request for the command's words (the last one is being completed):
/// option names for a word starting with "-", chart or subchart directories after --chart or
/// --subchart, directory names after --path, else the features of the override directory not
/// given yet. Earlier words that do not parse are skipped; each directory is read at most once.
cli::Completions complete(const cli::Command& command, const std::vector<std::string>& words);

/// The feature names that the override file name offers: the name without ".yaml" split on
/// "-", empty parts left out; nothing for a name that does not end in ".yaml".
std::vector<std::string_view> featuresOfFileName(std::string_view fileName);

}  // namespace gvo::completion
