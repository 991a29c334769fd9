// get-values-overrides: prints the --values arguments of the override files that apply to a chart
// and a set of features.

#include <string>
#include <vector>

#include "command.h"
#include "sys/output.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  gvo::cli::Command command = gvo::newRootCommand();
  gvo::base::Expected<int> status = command.execute(args);
  if (!status) {
    gvo::sys::writeErr(status.error().text + "\n");
    return 1;
  }
  return *status;
}
