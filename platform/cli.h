#pragma once
// A small command-line layer for one command: GNU-style long options, clustered one-letter short
// options, interspersed positional arguments, a required-option check, built-in help, and the
// usage and error texts users of this tool see.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace gvo::cli {

/// One option: a boolean or a text, with its default and the value set by the command line.
struct Flag {
  std::string name;       ///< long name, used as --name
  char shorthand = 0;     ///< one-letter short name, used as -x
  bool isBool = false;    ///< booleans take a value only with "="
  std::string usage;      ///< description shown in the help
  std::string defValue;   ///< default as text ("false" for a boolean)
  std::string value;      ///< current value as text
  bool changed = false;   ///< whether the command line set it
  bool required = false;  ///< whether the command line must set it
};

class Command;

/// The run handler: receives the command (for option values) and the positional arguments, and
/// returns the process exit status.
using RunHandler = std::function<int(const Command&, std::vector<std::string>)>;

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

/// Computes the completions for words, the arguments after the request word; the last word is
/// the one being completed (possibly empty). It must not write files or end the process.
using CompletionHandler =
    std::function<Completions(const Command&, const std::vector<std::string>& words)>;

/// The directive's bits by name, joined by ", " ("ShellCompDirectiveNoFileComp"), or
/// "ShellCompDirectiveDefault" for none.
std::string completionDirectiveText(unsigned directive);

/// The completion answer as printed on standard output: one line per candidate (value, tab and
/// description unless withDescriptions is false or the description is empty), then ":" and the
/// directive number; candidates containing a tab, carriage return or line end are left out.
std::string formatCompletions(const Completions& completions, bool withDescriptions);

/// The result of parsing: positional arguments in order, or the parse error's message.
struct ParseResult {
  std::vector<std::string> positional;
};

/// A single command with options, help and a run handler.
class Command {
 public:
  /// Creates a command; the first word of use is its name.
  Command(std::string use, std::string longDescription, RunHandler run);

  /// Defines a boolean option with default false unless given.
  void addBool(std::string name, char shorthand, bool defaultValue, std::string usage);

  /// Defines a text option.
  void addText(std::string name, char shorthand, std::string defaultValue, std::string usage);

  /// Marks an already defined option as required.
  void markRequired(std::string_view name);

  /// Serves the hidden completion request: when the first argument is "__complete" or
  /// "__completeNoDesc", execute answers with handler instead of parsing and running.
  void setCompletion(CompletionHandler handler);

  /// The defined options in definition order, help included once parsing or execute began.
  const std::vector<Flag>& flags() const { return flags_; }

  /// The text value of a defined option (the default when not set).
  const std::string& text(std::string_view name) const;

  /// The boolean value of a defined boolean option.
  bool boolean(std::string_view name) const;

  /// The command name: the first word of the use line.
  std::string name() const;

  /// The usage text: "Usage:", the use line, and one line per option, sorted by name.
  std::string usageText() const;

  /// The help text: the long description, an empty line, then the usage text.
  std::string helpText() const;

  /// Parses args (without the program name) into the option values; the error text is the
  /// message users see after "Error: ".
  Expected<ParseResult> parse(const std::vector<std::string>& args);

  /// Parses, then prints help, takes the error path or calls the run handler; writes "Error: ",
  /// the message and the usage to standard error on failure and returns the error, else the
  /// handler's exit status (0 for help). A completion request (see setCompletion) is answered
  /// on standard output, with "Completion ended with directive: " and the directive's names on
  /// standard error, and returns 0.
  Expected<int> execute(const std::vector<std::string>& args);

 private:
  Flag* findLong(std::string_view name);
  Flag* findShort(char c);
  const Flag* find(std::string_view name) const;
  Status setValue(Flag& flag, std::string_view value);
  Status parseLong(std::string_view arg, const std::vector<std::string>& args, std::size_t& next);
  Status parseShorts(std::string_view arg, const std::vector<std::string>& args, std::size_t& next);
  void ensureHelpFlag();
  int answerCompletion(const std::vector<std::string>& args);

  std::string use_;
  std::string long_;
  RunHandler run_;
  CompletionHandler complete_;
  std::vector<Flag> flags_;
};

}  // namespace gvo::cli
