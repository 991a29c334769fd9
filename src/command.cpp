/*
 * Declares the command's options and runs it: the handler reads the parsed options by name, turns
 * the features into candidates, and has those resolved into override arguments. The settings
 * report goes to standard error and the result line to standard output, so a script that captures
 * the output gets the arguments alone.
 */
#include "command.h"

#include <string>
#include <vector>

#include "completion.h"
#include "http/redact.h"
#include "overrides.h"
#include "sys/file_system.h"
#include "sys/output.h"

namespace gvo {
namespace {

constexpr const char* kDefaultUrl =
    "https://code.kelvara.org/kelvara/kelvara-helm/raw/branch/master/values_overrides";

constexpr const char* kLongDescription = R"(Get Helm values overrides for a set of features.

If 3 features are passed, then the overrides will be looked
up in the following order:

<overrides_path>/<chart>/<feature-3>.yaml
<overrides_path>/<chart>/<feature-2>.yaml
<overrides_path>/<chart>/<feature-2>-<feature-3>.yaml
<overrides_path>/<chart>/<feature-1>.yaml
<overrides_path>/<chart>/<feature-1>-<feature-3>.yaml
<overrides_path>/<chart>/<feature-1>-<feature-2>.yaml
<overrides_path>/<chart>/<feature-1>-<feature-2>-<feature-3>.yaml

If you think of the features as bits of a binary number where <feature3> is
the least significant bit, then the order corresponds to all numbers from 001
to 111 in binary representation.)";

/// The option values of one run, copied out of the command once parsing is done.
struct Options {
  std::string url;
  std::string path;
  std::string subchart;
  std::string chart;
  bool download = false;
};

// The blank goes before every item but the first, so an empty list gives an empty string and the
// result never ends in a blank.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(' ');
    out += items[i];
  }
  return out;
}

/// Reports the settings, walks the candidates and prints the result line; returns the exit
/// status.
int runOverrides(const cli::Command& command, std::vector<std::string> features) {
  // Counts as success: the status is 0 and standard output stays empty, without even a line end.
  if (features.empty()) {
    sys::writeErr("No features provided\n");
    return 0;
  }
  // The values are matched to the fields by position, with subchart before chart. Swapping two of
  // the strings would still compile.
  const Options options{command.text("url"), command.text("path"), command.text("subchart"),
                        command.text("chart"), command.boolean("download")};
  // A password in the URL is a secret: the settings line shows it as "***".
  sys::writeErr("Base URL: " + http::redactText(options.url) + "\n");
  sys::writeErr("Base path: " + options.path + "\n");
  sys::writeErr("Chart: " + options.chart + "\n");
  if (!options.subchart.empty()) sys::writeErr("Subchart: " + options.subchart + "\n");
  sys::writeErr("Features: " + joined(features) + "\n");

  OverrideCandidates candidates = generateOverrideCandidates(features);
  std::vector<std::string> args = getOverrideArgs(options.url, options.path, options.chart,
                                                  options.subchart, options.download, candidates);

  // With no arguments the result is empty, yet a bare line end is still printed to standard
  // output.
  const std::string result = joined(args);
  sys::writeErr("Resulting override args: " + result + "\n");
  sys::writeOut(result + "\n");
  return 0;
}

}  // namespace

cli::Command newRootCommand() {
  cli::Command command("get-values-overrides <feature1> <feature2> ...", kLongDescription,
                       runOverrides);
  // The option names are plain strings that the handler looks up again, and completion also tests
  // for "path", "chart" and "subchart"; a rename has to be made in all of these places.
  command.addBool("download", 'd', false,
                  "Download the overrides from the internet if not found in the path "
                  "(default: false)");
  command.addText("url", 'u', kDefaultUrl, "Base url to download overrides");
  command.addText("path", 'p', sys::workingDirectory(), "Path to the overrides");
  command.addText("subchart", 's', "", "Subchart to get the overrides for");
  // The empty default is no usable chart, which is why the option is marked as required below.
  command.addText("chart", 'c', "", "Chart to get the overrides for");
  command.markRequired("chart");
  command.setCompletion(completion::complete);
  return command;
}

}  // namespace gvo
