// Fuzz target: the whole command line, through the same newRootCommand().execute() that main
// runs, so parsing, help, the required check, error reporting and the local lookup all take part.
//
// Input: the argument words (without the program name), separated by NUL bytes.
//
// Safety: nothing here may reach the network or write files. Each input is first parsed on a
// scratch command; when the download option ends up set the input is skipped, and so is one with
// more than 12 features (4095 lookups would make every such input slow). The working directory
// is a fixed empty directory, so the default base path holds nothing and lookups are quick
// failed stats (relative paths on the fuzzer's own command line are made absolute first).
// Standard output and standard error go to /dev/null; libFuzzer's own reports and the
// sanitizers' keep a copy of the real standard error.
//
// Reading past the arguments: the list is an exactly sized vector, words longer than the
// small-string buffer live in their own exactly sized heap blocks, and the fuzz build turns on
// the standard library's bounds assertions, so any index past a word or past the list aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>
#include <climits>

#include "command.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kMaxFeatures = 12;

std::string emptyDirectory;

void removeEmptyDirectory() {
  if (!emptyDirectory.empty()) ::rmdir(emptyDirectory.c_str());
}

bool hasFlag(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with(name)) return true;
  return false;
}

// The target works in its own directory, so paths on its command line (corpus directories,
// input files, and the flags below) are made absolute while the old directory is still current.
std::string absolute(const std::string& cwd, std::string_view arg) {
  static constexpr std::string_view kPathFlags[] = {
      "-artifact_prefix=", "-exact_artifact_path=", "-dict="};
  std::string_view flag;
  if (arg.starts_with('-')) {
    for (std::string_view f : kPathFlags)
      if (arg.starts_with(f)) flag = f;
    if (flag.empty()) return std::string(arg);
  }
  std::string_view path = arg.substr(flag.size());
  if (path.empty() || path.starts_with('/')) return std::string(arg);
  return std::string(flag) + cwd + "/" + std::string(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Our own invariant reports must survive the silencing below.
  gvo::fuzz::reportFd() = ::dup(STDERR_FILENO);

  // libFuzzer reads its flags after this function returns; -close_fd_mask=3 makes it send the
  // target's standard output and error to /dev/null once, at start, while keeping its own output
  // and the sanitizer reports on a copy of standard error.
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr)
    gvo::fuzz::fail("the working directory is known");
  cwd.resize(std::strlen(cwd.c_str()));
  static std::vector<std::string> texts;
  static std::vector<char*> args;
  for (int i = 0; i < *argc; ++i) texts.push_back(i == 0 ? (*argv)[0] : absolute(cwd, (*argv)[i]));
  if (!hasFlag(*argc, *argv, "-close_fd_mask=")) texts.emplace_back("-close_fd_mask=3");
  for (std::string& t : texts) args.push_back(t.data());
  args.push_back(nullptr);
  *argv = args.data();
  *argc = static_cast<int>(texts.size());

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gvo-fuzz-cli.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
    gvo::fuzz::fail("an empty working directory can be made", pattern);
  }
  emptyDirectory = pattern;
  std::atexit(removeEmptyDirectory);
  // PWD would still name the old directory; the default base path must be the empty one.
  ::setenv("PWD", pattern.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = gvo::fuzz::splitOnNul(data, size);
  // A fresh, exactly sized list: one past the last element is outside the heap block.
  std::vector<std::string> args;
  args.reserve(words.size());
  for (std::string& w : words) args.emplace_back(w.data(), w.size());

  {
    gvo::cli::Command scratch = gvo::newRootCommand();
    gvo::base::Expected<gvo::cli::ParseResult> parsed = scratch.parse(args);
    if (parsed && (scratch.boolean("download") || parsed->positional.size() > kMaxFeatures)) {
      return 0;
    }
  }

  gvo::cli::Command command = gvo::newRootCommand();
  gvo::base::Expected<int> status = command.execute(args);
  if (status) {
    gvo::fuzz::check(*status == 0, "a run that gets through parsing ends with status 0");
  } else {
    gvo::fuzz::check(!status.error().text.empty(), "an error path has a message");
  }
  return 0;
}
