/*
 * Turns a completion answer into the text that the shell scripts read, and a directive number into
 * the names of its bits. Both functions only build strings, and printing them is left to the
 * caller.
 */
#include "cli/completion_protocol.h"

#include <array>
#include <string_view>
#include <utility>

namespace gvo::cli {

std::string completionDirectiveText(unsigned directive) {
  static constexpr std::array<std::pair<unsigned, std::string_view>, 6> kNames = {{
      {kCompleteError, "ShellCompDirectiveError"},
      {kCompleteNoSpace, "ShellCompDirectiveNoSpace"},
      {kCompleteNoFileComp, "ShellCompDirectiveNoFileComp"},
      {kCompleteFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {kCompleteFilterDirs, "ShellCompDirectiveFilterDirs"},
      {kCompleteKeepOrder, "ShellCompDirectiveKeepOrder"},
  }};
  std::string out;
  // Names come out in table order: 36 (4 + 32) gives "ShellCompDirectiveNoFileComp,
  // ShellCompDirectiveKeepOrder". Bits missing from the table are skipped, so 64 alone reads as
  // the default.
  for (const auto& [bit, name] : kNames) {
    if ((directive & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

std::string formatCompletions(const Completions& completions, bool withDescriptions) {
  std::string out;
  for (const CompletionCandidate& c : completions.candidates) {
    // One candidate per line, value and description split by a tab: a name holding either
    // would turn into other candidates.
    if (c.value.find_first_of("\t\r\n") != std::string::npos) continue;
    out += c.value;
    if (withDescriptions && !c.description.empty()) {
      out += '\t';
      // A line break left in a description would start a bogus candidate line, so each becomes a
      // blank.
      for (char ch : c.description) out += (ch == '\n' || ch == '\r' || ch == '\t') ? ' ' : ch;
    }
    out += '\n';
  }
  out += ':' + std::to_string(completions.directive) + '\n';
  return out;
}

}  // namespace gvo::cli
