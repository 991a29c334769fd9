// get-values-overrides: prints the --values arguments of the override files that apply to a chart
// and a set of features.

#include <string>
#include <vector>

#include "command.h"
#include "sys/output.h"

int main(int argc, char** argv) {
  // Before anything opens a file or a socket, which would otherwise take a closed stream's
  // number and receive what is meant for that stream.
  gvo::sys::openClosedStandardStreams();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  gvo::cli::Command command = gvo::newRootCommand();
  gvo::base::Expected<int> status = command.execute(args);
  if (!status) {
    gvo::sys::writeErr(status.error().text + "\n");
    return 1;
  }
  // What standard output carries (the result line, the help, completions) is the point of the
  // run: when it did not get through, the run failed, whatever else went well.
  if (gvo::base::Status out = gvo::sys::standardOutputStatus(); !out) {
    gvo::sys::writeErr(out.error().text + "\n");
    return 1;
  }
  return *status;
}
