#pragma once
// A command-line layer for one command: GNU-style long options, clustered one-letter short
// options, interspersed positional arguments, a required-option check, built-in help, the usage
// and error texts, and the hidden completion request.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "cli/completion_protocol.h"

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

/// Computes the completions for words, the arguments after the request word; the last word is
/// the one being completed (possibly empty). It must not write files or end the process.
using CompletionHandler =
    std::function<Completions(const Command&, const std::vector<std::string>& words)>;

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
  base::Expected<ParseResult> parse(const std::vector<std::string>& args);

  /// Parses, then prints help, takes the error path or calls the run handler; writes "Error: ",
  /// the message and the usage to standard error on failure and returns the error, else the
  /// handler's exit status (0 for help). A completion request (see setCompletion) is answered
  /// on standard output, with "Completion ended with directive: " and the directive's names on
  /// standard error, and returns 0.
  base::Expected<int> execute(const std::vector<std::string>& args);

 private:
  Flag* findLong(std::string_view name);
  Flag* findShort(char c);
  const Flag* find(std::string_view name) const;
  base::Status setValue(Flag& flag, std::string_view value);
  base::Status parseLong(std::string_view arg, const std::vector<std::string>& args,
                         std::size_t& next);
  base::Status parseShorts(std::string_view arg, const std::vector<std::string>& args,
                           std::size_t& next);
  void ensureHelpFlag();
  int answerCompletion(const std::vector<std::string>& args);

  std::string use_;
  std::string long_;
  RunHandler run_;
  CompletionHandler complete_;
  std::vector<Flag> flags_;
};

}  // namespace gvo::cli
