// get-values-overrides: prints the --values arguments of the override files that apply to a chart
// and a set of features.

#include <string>
#include <vector>

#include "completion.h"
#include "overrides.h"
#include "platform/cli.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/url.h"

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
int runOverrides(const gvo::cli::Command& command, std::vector<std::string> features) {
  if (features.empty()) {
    gvo::writeErr("No features provided\n");
    return 0;
  }
  const Options options{command.text("url"), command.text("path"), command.text("subchart"),
                        command.text("chart"), command.boolean("download")};
  // A password in the URL is a secret: the settings line shows it as "***".
  gvo::writeErr("Base URL: " + gvo::url::redactText(options.url) + "\n");
  gvo::writeErr("Base path: " + options.path + "\n");
  gvo::writeErr("Chart: " + options.chart + "\n");
  if (!options.subchart.empty()) gvo::writeErr("Subchart: " + options.subchart + "\n");
  gvo::writeErr("Features: " + joined(features) + "\n");

  gvo::OverrideCandidates candidates = gvo::generateOverrideCandidates(features);
  std::vector<std::string> args = gvo::getOverrideArgs(
      options.url, options.path, options.chart, options.subchart, options.download, candidates);

  const std::string result = joined(args);
  gvo::writeErr("Resulting override args: " + result + "\n");
  gvo::writeOut(result + "\n");
  return 0;
}

}  // namespace

// Fuzz targets build this file with GVO_NO_MAIN to drive the same command main runs.
/// Builds the get-values-overrides command with its options and run handler.
gvo::cli::Command newRootCommand();
gvo::cli::Command newRootCommand() {
  gvo::cli::Command command("get-values-overrides <feature1> <feature2> ...", kLongDescription,
                            runOverrides);
  command.addBool("download", 'd', false,
                  "Download the overrides from the internet if not found in the path "
                  "(default: false)");
  command.addText("url", 'u', kDefaultUrl, "Base url to download overrides");
  command.addText("path", 'p', gvo::paths::workingDirectory(), "Path to the overrides");
  command.addText("subchart", 's', "", "Subchart to get the overrides for");
  command.addText("chart", 'c', "", "Chart to get the overrides for");
  command.markRequired("chart");
  command.setCompletion(gvo::completion::complete);
  return command;
}

#ifndef GVO_NO_MAIN
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  gvo::cli::Command command = newRootCommand();
  gvo::Expected<int> status = command.execute(args);
  if (!status) {
    gvo::writeErr(status.error().text + "\n");
    return 1;
  }
  return *status;
}
#endif  // GVO_NO_MAIN
