#pragma once
// The protocol of the hidden completion request that the shell scripts and Helm speak: the
// candidates, one per line, and the directive that tells the shell what to do with them.

#include <string>
#include <vector>

namespace gvo::cli {

/// Bits of the directive that ends a completion answer, as the shell scripts read them.
enum CompletionDirective : unsigned {
  kCompleteDefault = 0,        ///< the shell may add its own file names
  kCompleteError = 1,          ///< something went wrong; the shell offers nothing
  kCompleteNoSpace = 2,        ///< no blank after the inserted candidate
  kCompleteNoFileComp = 4,     ///< the shell must not fall back to file names
  kCompleteFilterFileExt = 8,  ///< the candidates are file extensions to filter by
  kCompleteFilterDirs = 16,    ///< the shell completes directory names only
  kCompleteKeepOrder = 32,     ///< the shell keeps the candidates in the given order
};

/// One completion candidate: the word to insert and a short description of it.
struct CompletionCandidate {
  std::string value;        ///< the whole word as it will stand on the command line
  std::string description;  ///< shown beside it unless descriptions are off
};

/// The answer to a completion request: the candidates in order and the directive bits.
struct Completions {
  std::vector<CompletionCandidate> candidates;  ///< in the order they are printed
  unsigned directive = kCompleteDefault;        ///< CompletionDirective bits
};

/// The directive's bits by name, joined by ", " ("ShellCompDirectiveNoFileComp"), or
/// "ShellCompDirectiveDefault" for none.
std::string completionDirectiveText(unsigned directive);

/// The completion answer as printed on standard output: one line per candidate (value, tab and
/// description unless withDescriptions is false or the description is empty), then ":" and the
/// directive number; candidates containing a tab, carriage return or line end are left out.
std::string formatCompletions(const Completions& completions, bool withDescriptions);

}  // namespace gvo::cli
