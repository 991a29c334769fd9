#include "completion.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/directory.h"
#include "sys/paths.h"

namespace gvo::completion {
namespace {

using cli::Completions;
using cli::Flag;

constexpr std::string_view kYaml = ".yaml";

/// What the words before the one being completed say about the tree and the options.
struct Scan {
  std::map<std::string, std::string, std::less<>> values;  // option name -> last value
  std::vector<std::string> given;                          // names of the options given
  std::vector<std::string> features;                       // positional words so far
  const Flag* pending = nullptr;  // text option whose value is the word being completed
  bool optionsEnded = false;      // "--" came
};

/// A text option whose value stands in the word being completed, as in --chart=we or -cwe.
struct AttachedValue {
  const Flag* flag;
  // Put in front of each candidate: the option letters of -cwe, since the shell replaces that
  // whole word. After "=" the shells (and Helm) replace only the value, so it is empty there.
  std::string_view prefix;
  std::string_view value;
};

const Flag* findLong(const std::vector<Flag>& flags, std::string_view name) {
  for (const Flag& f : flags)
    if (f.name == name) return &f;
  return nullptr;
}

const Flag* findShort(const std::vector<Flag>& flags, char c) {
  for (const Flag& f : flags)
    if (f.shorthand != 0 && f.shorthand == c) return &f;
  return nullptr;
}

// Hidden entries (names starting with ".") are never offered.
template <class Visit>
void forEachVisibleEntry(const std::string& dir, Visit visit) {
  sys::forEachEntry(dir, [&](const sys::DirectoryEntry& entry) {
    if (!entry.name().starts_with('.')) visit(entry);
  });
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

const std::string& valueOf(const Scan& scan, std::string_view name) {
  static const std::string kNone;
  auto it = scan.values.find(name);
  return it == scan.values.end() ? kNone : it->second;
}

void record(Scan& scan, const Flag& flag, std::string_view value) {
  scan.values[flag.name] = std::string(value);
  if (!contains(scan.given, flag.name)) scan.given.push_back(flag.name);
}

// Follows the command's parse rules, but an option it does not know, or a bad value, is skipped
// instead of failing: the user may still be fixing an earlier word.
void scanShorts(const std::vector<Flag>& flags, const std::vector<std::string>& words,
                std::size_t& next, std::size_t end, std::string_view shorthands, Scan& scan) {
  while (!shorthands.empty() && !shorthands.starts_with("test.")) {
    const Flag* flag = findShort(flags, shorthands[0]);
    if (!flag) return;
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      record(scan, *flag, shorthands.substr(2));
      return;
    }
    if (flag->isBool) {
      record(scan, *flag, "true");
      shorthands.remove_prefix(1);
      continue;
    }
    if (shorthands.size() > 1) {
      record(scan, *flag, shorthands.substr(1));
    } else if (next < end) {
      record(scan, *flag, words[next++]);
    } else {
      scan.pending = flag;
    }
    return;
  }
}

Scan scanEarlierWords(const std::vector<Flag>& flags, const std::vector<std::string>& words) {
  Scan scan;
  for (const Flag& f : flags) scan.values[f.name] = f.value;
  const std::size_t end = words.size() - 1;
  std::size_t next = 0;
  while (next < end) {
    std::string_view word = words[next++];
    if (scan.optionsEnded || word.size() < 2 || word[0] != '-') {
      scan.features.emplace_back(word);
    } else if (word == "--") {
      scan.optionsEnded = true;
    } else if (word[1] != '-') {
      scanShorts(flags, words, next, end, word.substr(1), scan);
    } else {
      std::string_view name = word.substr(2);
      const std::size_t eq = name.find('=');
      const Flag* flag = findLong(flags, name.substr(0, eq));
      if (!flag) continue;
      if (eq != std::string_view::npos) {
        record(scan, *flag, name.substr(eq + 1));
      } else if (flag->isBool) {
        record(scan, *flag, "true");
      } else if (next < end) {
        record(scan, *flag, words[next++]);
      } else {
        scan.pending = flag;
      }
    }
  }
  return scan;
}

// Only a text option can carry a value inside the word; nullopt means the word is (the start of)
// option names, and a flag of nullptr a value that nothing completes (a boolean's).
std::optional<AttachedValue> attachedValue(const std::vector<Flag>& flags, std::string_view word) {
  if (word.starts_with("--")) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const Flag* flag = findLong(flags, word.substr(2, eq - 2));
    if (flag && flag->isBool) flag = nullptr;
    return AttachedValue{flag, {}, word.substr(eq + 1)};
  }
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word.substr(i).starts_with("test.")) return AttachedValue{nullptr, word, {}};
    const Flag* flag = findShort(flags, word[i]);
    if (!flag) return std::nullopt;
    const bool withEquals = i + 1 < word.size() && word[i + 1] == '=';
    if (flag->isBool && !withEquals) continue;
    if (flag->isBool) return AttachedValue{nullptr, word, {}};
    if (i + 1 == word.size()) return std::nullopt;  // "-c": the value comes in the next word
    if (withEquals) return AttachedValue{flag, {}, word.substr(i + 2)};
    return AttachedValue{flag, word.substr(0, i + 1), word.substr(i + 1)};
  }
  return std::nullopt;
}

Completions directoryCompletions(const std::string& dir, std::string_view prefix,
                                 std::string_view partial, const std::string& description) {
  std::vector<std::string> names;
  forEachVisibleEntry(dir, [&](const sys::DirectoryEntry& entry) {
    if (entry.name().starts_with(partial) && entry.isDirectory()) names.emplace_back(entry.name());
  });
  std::sort(names.begin(), names.end());
  Completions out;
  out.directive = cli::kCompleteNoFileComp;
  for (const std::string& name : names) {
    out.candidates.push_back({std::string(prefix) + name, description});
  }
  return out;
}

Completions valueCompletions(const Scan& scan, const Flag* flag, std::string_view prefix,
                             std::string_view partial) {
  const std::string& path = valueOf(scan, "path");
  if (flag && flag->name == "chart") {
    return directoryCompletions(path, prefix, partial, "chart");
  }
  if (flag && flag->name == "subchart" && contains(scan.given, "chart")) {
    return directoryCompletions(sys::paths::join({path, valueOf(scan, "chart")}), prefix, partial,
                                "subchart");
  }
  Completions out;
  out.directive =
      flag && flag->name == "path" ? cli::kCompleteFilterDirs : cli::kCompleteNoFileComp;
  return out;
}

Completions optionCompletions(const std::vector<Flag>& flags, const Scan& scan,
                              std::string_view partial) {
  std::vector<const Flag*> order;
  for (const Flag& f : flags) order.push_back(&f);
  // Required options the line still lacks come first; the rest as the help lists them.
  std::stable_sort(order.begin(), order.end(), [](const Flag* a, const Flag* b) {
    if (a->required != b->required) return a->required;
    return a->name < b->name;
  });
  Completions out;
  out.directive = cli::kCompleteNoFileComp;
  for (const Flag* f : order) {
    if (contains(scan.given, f->name)) continue;
    const std::string longForm = "--" + f->name;
    if (longForm.starts_with(partial)) out.candidates.push_back({longForm, f->usage});
    if (f->shorthand == 0) continue;
    const std::string shortForm = std::string("-") + f->shorthand;
    if (shortForm.starts_with(partial)) out.candidates.push_back({shortForm, f->usage});
  }
  return out;
}

Completions featureCompletions(const std::vector<Flag>& flags, const Scan& scan,
                               std::string_view partial) {
  Completions out;
  out.directive = cli::kCompleteNoFileComp;
  bool missingRequired = false;
  for (const Flag& f : flags) {
    if (!f.required || contains(scan.given, f.name)) continue;
    missingRequired = true;
    // Without the chart there is no override directory yet: point at the option instead.
    const std::string longForm = "--" + f.name;
    if (!scan.optionsEnded && longForm.starts_with(partial)) {
      out.candidates.push_back({longForm, f.usage});
    }
  }
  if (missingRequired) return out;

  const std::string dir =
      sys::paths::join({valueOf(scan, "path"), valueOf(scan, "chart"), valueOf(scan, "subchart")});
  std::vector<std::string> names;
  forEachVisibleEntry(dir, [&](const sys::DirectoryEntry& entry) {
    for (std::string_view feature : featuresOfFileName(entry.name())) {
      if (feature.starts_with(partial) && !contains(scan.features, feature)) {
        names.emplace_back(feature);
      }
    }
  });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (std::string& name : names) out.candidates.push_back({std::move(name), "feature"});
  return out;
}

}  // namespace

std::vector<std::string_view> featuresOfFileName(std::string_view fileName) {
  std::vector<std::string_view> features;
  if (!fileName.ends_with(kYaml)) return features;
  std::string_view stem = fileName.substr(0, fileName.size() - kYaml.size());
  while (!stem.empty()) {
    const std::size_t dash = stem.find('-');
    std::string_view part = stem.substr(0, dash);
    if (!part.empty()) features.push_back(part);
    if (dash == std::string_view::npos) break;
    stem.remove_prefix(dash + 1);
  }
  return features;
}

cli::Completions complete(const cli::Command& command, const std::vector<std::string>& words) {
  const std::vector<Flag>& flags = command.flags();
  if (words.empty()) return complete(command, {""});
  const Scan scan = scanEarlierWords(flags, words);
  std::string_view word = words.back();
  if (scan.pending) return valueCompletions(scan, scan.pending, {}, word);
  if (!scan.optionsEnded && word.starts_with("-")) {
    if (std::optional<AttachedValue> attached = attachedValue(flags, word)) {
      return valueCompletions(scan, attached->flag, attached->prefix, attached->value);
    }
    return optionCompletions(flags, scan, word);
  }
  return featureCompletions(flags, scan, word);
}

}  // namespace gvo::completion
