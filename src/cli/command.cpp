/*
 * Turns an argument list into option values and positional arguments, then runs one handler.
 * Options are defined first and live in one vector that holds both their definitions and their
 * current values; parsing writes into it, and the handler reads it back by name. Execution first
 * looks for a completion request, then parses, then answers help, then checks required options,
 * and only then calls the handler. The long and short option parsers share the index of the next
 * unread argument, so either can consume a following argument as a value.
 */
#include "cli/command.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "base/quote.h"
#include "sys/output.h"

namespace gvo::cli {
namespace {

using base::Error;
using base::Expected;
using base::quote;
using base::quoteChar;
using base::Status;
using sys::writeErr;
using sys::writeOut;

constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};

Expected<bool> parseBool(std::string_view s) {
  // Spellings are matched exactly, so "tRUE" or "yes" is an error.
  if (std::find(kTrue.begin(), kTrue.end(), s) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), s) != kFalse.end()) return false;
  return Error{"invalid boolean value: parsing " + quote(s) + ": invalid syntax"};
}

// Test binaries built by some toolchains pass their own -test.* arguments; they are never ours.
bool isTestArgument(std::string_view shorthands) {
  return shorthands.starts_with("test.");
}

Error unknownShorthand(char c, std::string_view shorthands) {
  // The cast keeps a byte above 0x7F from turning into a huge code point where char is signed;
  // quoteChar would show that as the replacement character.
  return Error{"unknown shorthand flag: " + quoteChar(static_cast<unsigned char>(c)) + " in -" +
               std::string(shorthands)};
}

constexpr std::string_view kCompleteRequest = "__complete";
constexpr std::string_view kCompleteNoDescRequest = "__completeNoDesc";

}  // namespace

Command::Command(std::string use, std::string longDescription, RunHandler run)
    : use_(std::move(use)), long_(std::move(longDescription)), run_(std::move(run)) {}

void Command::addBool(std::string name, char shorthand, bool defaultValue, std::string usage) {
  std::string def = defaultValue ? "true" : "false";
  // The default is stored twice: defValue stays as it is for the usage text, while value is
  // overwritten by parsing.
  flags_.push_back(Flag{std::move(name), shorthand, true, std::move(usage), def, def});
}

void Command::addText(std::string name, char shorthand, std::string defaultValue,
                      std::string usage) {
  flags_.push_back(
      Flag{std::move(name), shorthand, false, std::move(usage), defaultValue, defaultValue});
}

void Command::markRequired(std::string_view name) {
  // An unknown name is ignored without an error, so the option has to be defined before this call.
  if (Flag* f = findLong(name)) f->required = true;
}

void Command::setCompletion(CompletionHandler handler) {
  complete_ = std::move(handler);
}

Flag* Command::findLong(std::string_view name) {
  for (Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

Flag* Command::findShort(char c) {
  // A shorthand of 0 means the option has none, so a NUL byte in an argument must not match it.
  for (Flag& f : flags_)
    if (f.shorthand != 0 && f.shorthand == c) return &f;
  return nullptr;
}

const Flag* Command::find(std::string_view name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

// The reference points into the option itself: defining another option can move it, and parsing
// can change it. An undefined name gives an empty text.
const std::string& Command::text(std::string_view name) const {
  static const std::string kEmpty;
  const Flag* f = find(name);
  return f ? f->value : kEmpty;
}

bool Command::boolean(std::string_view name) const {
  // Relies on setValue and addBool storing booleans only as "true" or "false", whatever spelling
  // the user typed.
  return text(name) == "true";
}

std::string Command::name() const {
  return use_.substr(0, use_.find(' '));
}

void Command::ensureHelpFlag() {
  // Safe to repeat, and an option named "help" that was defined earlier is kept. Adding to flags_
  // invalidates Flag pointers, so this runs before any lookup during parsing.
  if (!findLong("help")) addBool("help", 'h', false, "help for " + name());
}

Status Command::setValue(Flag& flag, std::string_view value) {
  if (flag.isBool) {
    Expected<bool> b = parseBool(value);
    if (!b) {
      std::string option = flag.shorthand ? std::string("-") + flag.shorthand + ", --" + flag.name
                                          : "--" + flag.name;
      return Error{"invalid argument " + quote(value) + " for " + quote(option) +
                   " flag: " + b.error().text};
    }
    flag.value = *b ? "true" : "false";
  } else {
    flag.value = std::string(value);
  }
  // Set even when the new value equals the default or is empty, so "--name=" satisfies a required
  // option.
  flag.changed = true;
  return {};
}

Status Command::parseLong(std::string_view arg, const std::vector<std::string>& args,
                          std::size_t& next) {
  std::string_view name = arg.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Error{"bad flag syntax: " + std::string(arg)};
  }
  std::size_t eq = name.find('=');
  // Without "=", eq is npos and the key is the whole name.
  std::string_view key = name.substr(0, eq);
  Flag* flag = findLong(key);
  if (!flag) return Error{"unknown flag: --" + std::string(key)};
  if (eq != std::string_view::npos) return setValue(*flag, name.substr(eq + 1));
  if (flag->isBool) return setValue(*flag, "true");
  // The next argument is taken as it is, even when it starts with "-": "--out --x" sets out to
  // "--x".
  if (next < args.size()) return setValue(*flag, args[next++]);
  return Error{"flag needs an argument: " + std::string(arg)};
}

Status Command::parseShorts(std::string_view arg, const std::vector<std::string>& args,
                            std::size_t& next) {
  std::string_view shorthands = arg.substr(1);
  // Each round handles one letter. With booleans a and b and text option o, "-abofile" sets a and
  // b, then gives o the value "file".
  while (!shorthands.empty()) {
    if (isTestArgument(shorthands)) return {};
    char c = shorthands[0];
    Flag* flag = findShort(c);
    if (!flag) return unknownShorthand(c, shorthands);
    // Stays empty unless a boolean leaves more letters to read; an option that took a value thus
    // ends the loop.
    std::string_view rest;
    Status st;
    // Tested before the boolean case, since "=" is the only way to give a boolean an explicit
    // value: "-v=false".
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      st = setValue(*flag, shorthands.substr(2));
    } else if (flag->isBool) {
      st = setValue(*flag, "true");
      rest = shorthands.substr(1);
    } else if (shorthands.size() > 1) {
      st = setValue(*flag, shorthands.substr(1));
    } else if (next < args.size()) {
      st = setValue(*flag, args[next++]);
    } else {
      return Error{"flag needs an argument: " + quoteChar(static_cast<unsigned char>(c)) + " in -" +
                   std::string(shorthands)};
    }
    if (!st) return st;
    shorthands = rest;
  }
  return {};
}

// Values are not reset first: a second call builds on the first, and a failed call keeps the
// options set before the error.
Expected<ParseResult> Command::parse(const std::vector<std::string>& args) {
  ensureHelpFlag();
  ParseResult result;
  std::size_t next = 0;
  while (next < args.size()) {
    std::string_view arg = args[next++];
    // A lone "-" and an empty argument are positional.
    if (arg.size() < 2 || arg[0] != '-') {
      result.positional.emplace_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        // After "--" the remaining arguments are positional, even those that look like options.
        result.positional.insert(result.positional.end(),
                                 args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
        break;
      }
      if (Status st = parseLong(arg, args, next); !st) return st.error();
    } else if (Status st = parseShorts(arg, args, next); !st) {
      return st.error();
    }
  }
  return result;
}

std::string Command::usageText() const {
  // Sorting pointers leaves flags_ in definition order.
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  auto left = [](const Flag& f) {
    std::string l =
        f.shorthand ? std::string("  -") + f.shorthand + ", --" + f.name : "      --" + f.name;
    if (!f.isBool) l += " string";
    return l;
  };
  std::size_t width = 0;
  for (const Flag* f : sorted) width = std::max(width, left(*f).size());

  std::string out = "Usage:\n  " + use_ + " [flags]\n\nFlags:\n";
  for (const Flag* f : sorted) {
    std::string l = left(*f);
    out += l;
    // Pads to the longest left column plus three blanks: with a width of 20, a 12-character entry
    // gets 11.
    out.append(width - l.size() + 3, ' ');
    out += f->usage;
    // A default of false or empty text is not worth showing.
    bool zero = f->isBool ? f->defValue == "false" : f->defValue.empty();
    if (!zero) out += " (default " + quote(f->defValue) + ")";
    out += '\n';
  }
  return out;
}

std::string Command::helpText() const {
  return long_ + "\n\n" + usageText();
}

int Command::answerCompletion(const std::vector<std::string>& args) {
  // Reads args[0] unchecked; execute calls this only when a request word is present.
  const bool withDescriptions = args[0] == kCompleteRequest;
  std::vector<std::string> words(args.begin() + 1, args.end());
  // A request without words asks about an empty word, as a shell sends after the command name.
  if (words.empty()) words.emplace_back();
  const Completions completions = complete_(*this, words);
  writeOut(formatCompletions(completions, withDescriptions));
  writeErr("Completion ended with directive: " + completionDirectiveText(completions.directive) +
           "\n");
  return 0;
}

Expected<int> Command::execute(const std::vector<std::string>& args) {
  ensureHelpFlag();
  // Comes before parsing, because the words being completed may be unfinished options that parse
  // would reject. The handler therefore sees the option values as they stood before this call.
  if (complete_ && !args.empty() &&
      (args[0] == kCompleteRequest || args[0] == kCompleteNoDescRequest)) {
    return answerCompletion(args);
  }
  Expected<ParseResult> parsed = parse(args);
  std::optional<Error> failure;
  if (!parsed) {
    // Help is answered before the required check, so "--help" works without the required options;
    // a parse error still wins over help.
    failure = parsed.error();
  } else if (boolean("help")) {
    writeOut(helpText());
    return 0;
  } else {
    for (const Flag& f : flags_) {
      if (f.required && !f.changed) {
        failure = Error{"required flag(s) " + quote(f.name) + " not set"};
        break;
      }
    }
  }
  if (failure) {
    writeErr("Error: " + failure->text + "\n" + usageText() + "\n");
    // The message has already been written to standard error, so a caller that prints it again
    // would show it twice.
    return *failure;
  }
  return run_(*this, std::move(parsed->positional));
}

}  // namespace gvo::cli
