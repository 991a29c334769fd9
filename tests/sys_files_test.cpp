// The crash-safe store: writeFileAtomically under a failing write, a kill in the middle of one,
// long names and modes, for both kinds of temporary file; and the named temporaries' own rules.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sys/fd.h"
#include "sys/files.h"
#include "sys/temp_files.h"
#include "tests/http_test_support.h"

namespace {

using gvo::sys::TempFile;
using gvo::testing::readFile;
using gvo::testing::TempDir;
using gvo::testing::writeFile;

struct Kind {
  const char* name;
  TempFile temp;
};
const Kind kKinds[] = {{"unnamed", TempFile::UnnamedWherePossible}, {"named", TempFile::NamedOnly}};

/// The names in dir, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// The start of a file's content and its size, short enough to show when a check fails.
std::string summary(const std::string& content) {
  return content.substr(0, 32) + " (" + std::to_string(content.size()) + " bytes)";
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

/// How a child process ended: its exit status, or the signal that ended it, and what it wrote
/// to the pipe it was given.
struct ChildEnd {
  int exitStatus = -1;
  int signal = 0;
  std::string said;
};

/// Runs body in a child process that may write a message to the descriptor it receives; body's
/// result is the child's exit status.
ChildEnd inChild(const std::function<int(int)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::_exit(body(fds[1]));
  }
  ::close(fds[1]);
  ChildEnd end;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) end.said.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

/// Lowers the limit on the size of files this process may write to bytes; a write beyond it
/// fails with EFBIG when SIGXFSZ is ignored, and kills the process while it has its default.
void limitFileSize(rlim_t bytes, bool ignoreSignal) {
  struct rlimit lim {
    bytes, bytes
  };
  ::setrlimit(RLIMIT_FSIZE, &lim);
  struct rlimit noCore {
    0, 0
  };
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
}

const std::string kOld = "old: content\n";

TEST(WriteFileAtomically, FailedWriteKeepsTheOldFile) {
  const std::string big(1 << 20, 'x');
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    const std::string path = dir.file("a.yaml");
    writeFile(path, kOld);
    ChildEnd end = inChild([&](int out) {
      limitFileSize(64 * 1024, true);
      gvo::base::Status st = gvo::sys::writeFileAtomically(path, big, kind.temp);
      if (st) return 0;
      ssize_t n = ::write(out, st.error().text.data(), st.error().text.size());
      return n > 0 ? 1 : 2;
    });
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_EQ(end.said, "write " + path + ": file too large");
    EXPECT_EQ(summary(readFile(path)), summary(kOld));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.yaml"}) << "no temporary left";
  }
}

TEST(WriteFileAtomically, KilledWriteLeavesNothingALaterRunKeeps) {
  const std::string big(1 << 20, 'x');
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    const std::string path = dir.file("a.yaml");
    writeFile(path, kOld);
    // The system ends the child in the middle of its write, and no code of ours runs after.
    ChildEnd end = inChild([&](int) {
      limitFileSize(64 * 1024, false);
      return gvo::sys::writeFileAtomically(path, big, kind.temp) ? 0 : 1;
    });
    ASSERT_EQ(end.signal, SIGXFSZ);
    EXPECT_EQ(summary(readFile(path)), summary(kOld));
    std::vector<std::string> left = entries(dir.path());
    if (kind.temp == TempFile::UnnamedWherePossible) {
      EXPECT_EQ(left, std::vector<std::string>{"a.yaml"}) << "the unnamed file never had a name";
    } else {
      ASSERT_EQ(left.size(), 2u) << "the killed writer leaves its named temporary";
      EXPECT_TRUE(gvo::sys::isTempName(left[0])) << left[0];
    }
    // A later run (a new process) writing into the directory removes what the killed one left.
    ChildEnd later = inChild([&](int) {
      return gvo::sys::writeFileAtomically(dir.file("b.yaml"), "b: 1\n", kind.temp) ? 0 : 1;
    });
    EXPECT_EQ(later.exitStatus, 0);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.yaml", "b.yaml"}));
    EXPECT_EQ(summary(readFile(path)), summary(kOld));
  }
}

TEST(WriteFileAtomically, InterruptRemovesThePendingTemporary) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    ChildEnd end = inChild([&](int) {
      ::signal(sig, SIG_DFL);
      gvo::sys::installInterruptCleanup();
      gvo::sys::Fd d(::open(dir.path().c_str(), O_PATH | O_DIRECTORY));
      std::string name;
      gvo::sys::Fd temp = gvo::sys::createNamedTemp(d.get(), name);
      if (!temp) return 1;
      gvo::sys::PendingTemp pending(d.get(), name);
      ::raise(sig);
      return 2;
    });
    EXPECT_EQ(end.signal, sig) << "the signal still ends the process";
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
  }
}

TEST(WriteFileAtomically, LiveAndForeignFilesAreKept) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    // Another run's temporary that it is still writing: its lock is held.
    const std::string live = ".get-values-overrides.Live01.tmp";
    gvo::sys::Fd held(::open(dir.file(live).c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    // Names that are not ours, even if they look alike.
    const std::vector<std::string> foreign = {
        ".get-values-overrides.abc.tmp", ".get-values-overrides.ab-def.tmp", ".a.yaml.tmp-Xy12Zq",
        "get-values-overrides.abcdef.tmp"};
    for (const std::string& name : foreign) writeFile(dir.file(name), "mine\n");
    ::symlink("nowhere", dir.file(".get-values-overrides.Link01.tmp").c_str());

    ChildEnd end = inChild([&](int) {
      return gvo::sys::writeFileAtomically(dir.file("a.yaml"), "a: 1\n", kind.temp) ? 0 : 1;
    });
    EXPECT_EQ(end.exitStatus, 0);
    std::vector<std::string> want = foreign;
    want.insert(want.end(), {live, ".get-values-overrides.Link01.tmp", "a.yaml"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries(dir.path()), want);
  }
}

TEST(WriteFileAtomically, LongNamesAndModes) {
  const mode_t mask = ::umask(022);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    for (std::size_t length : {250u, 255u}) {
      const std::string name = std::string(length - 5, 'n') + ".yaml";
      EXPECT_TRUE(gvo::sys::writeFileAtomically(dir.file(name), "n: 1\n", kind.temp)) << length;
      EXPECT_EQ(readFile(dir.file(name)), "n: 1\n");
      EXPECT_EQ(modeOf(dir.file(name)), 0644u);
    }
    // A replaced file keeps its mode, whatever the umask says.
    writeFile(dir.file("kept.yaml"), kOld);
    ::chmod(dir.file("kept.yaml").c_str(), 0600);
    ASSERT_TRUE(gvo::sys::writeFileAtomically(dir.file("kept.yaml"), "new\n", kind.temp));
    EXPECT_EQ(readFile(dir.file("kept.yaml")), "new\n");
    EXPECT_EQ(modeOf(dir.file("kept.yaml")), 0600u);
    EXPECT_EQ(entries(dir.path()).size(), 3u) << "no temporary left";
  }
  ::umask(mask);
}

TEST(TempNames, FormAndFreshness) {
  const std::string a = gvo::sys::newTempName();
  const std::string b = gvo::sys::newTempName();
  EXPECT_TRUE(gvo::sys::isTempName(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  for (const char* name : {".get-values-overrides.abcdef.tmp", ".get-values-overrides.A1b2C3.tmp"})
    EXPECT_TRUE(gvo::sys::isTempName(name)) << name;
  for (const char* name : {"", ".get-values-overrides..tmp", ".get-values-overrides.abcde.tmp",
                           ".get-values-overrides.abcdefg.tmp", ".get-values-overrides.abc/ef.tmp",
                           ".get-values-overrides.abcdef.tmpx", "get-values-overrides.abcdef.tmp"})
    EXPECT_FALSE(gvo::sys::isTempName(name)) << name;
}

}  // namespace
