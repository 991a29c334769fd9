#pragma once
// Helpers for the download client's tests: temporary directories, environment changes that are
// undone, the loopback test servers run as child processes, and their request logs.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

#include "env_guard.h"

namespace gvo::testing {

/// The source tree: $GVO_SOURCE_DIR, else two levels above this header.
inline std::string sourceDir() {
  if (const char* dir = std::getenv("GVO_SOURCE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

/// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gvo-http-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The directory itself.
  const std::string& path() const { return path_; }
  /// A path inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Writes data to path, replacing what was there.
inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

/// The whole content of path, or "" when it can't be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A child process started from argv in the source tree (so `python3 -m servers.X` works),
/// its output going to outputPath; terminated and reaped on destruction.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v = *e;
      if (!v.starts_with("PYTHONPATH=") && !v.starts_with("PYTHONDONTWRITEBYTECODE=")) {
        env.emplace_back(v);
      }
    }
    const std::string root = sourceDir() + "/tests";
    env.push_back("PYTHONPATH=" + root);
    env.push_back("PYTHONDONTWRITEBYTECODE=1");
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      if (::chdir(root.c_str()) != 0) ::_exit(126);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (out >= 0) ::close(out);
  }
  ~ChildProcess() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Whether the child is still running; one that ended is reaped here.
  bool running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

 private:
  mutable pid_t pid_ = -1;
};

/// Polls until path exists and holds a line, or about ten seconds have passed.
inline std::string waitForFileLine(const std::string& path, const ChildProcess& child) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = readFile(path);
    if (!text.empty() && text.back() == '\n') return text;
    if (!child.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

/// A TCP port on 127.0.0.1 that was free a moment ago.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

/// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool accepting(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

/// The test certificates of tests/servers/certs.py, made once per test run.
struct Certs {
  std::string dir, caCert, caDir, serverCert, serverKey, untrustedCert, untrustedKey, wrongHostCert,
      wrongHostKey;
};

inline const Certs& certs() {
  static TempDir dir;
  static const Certs c = [] {
    Certs r;
    r.dir = dir.path();
    {
      ChildProcess make({"python3", "-m", "servers.certs", dir.path()}, dir.file("certs.out"));
      for (int i = 0; i < 6000 && make.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    r.caCert = dir.file("ca.pem");
    r.caDir = dir.file("ca-dir");
    r.serverCert = dir.file("server.pem");
    r.serverKey = dir.file("server.key");
    r.untrustedCert = dir.file("untrusted.pem");
    r.untrustedKey = dir.file("untrusted.key");
    r.wrongHostCert = dir.file("wrong-host.pem");
    r.wrongHostKey = dir.file("wrong-host.key");
    return r;
  }();
  return c;
}

/// One request as a test server logged it (a JSON line of its log).
struct LoggedRequest {
  std::string line;  ///< the raw JSON line

  /// The JSON string that follows `"key": ` at the top level of the line.
  std::string field(const std::string& key) const {
    std::size_t p = line.find("\"" + key + "\": \"");
    if (p == std::string::npos) return "";
    p += key.size() + 5;
    return parseString(p);
  }
  /// The request target as sent.
  std::string path() const { return field("path"); }
  /// The value of the first header called name, compared in any letter case as HTTP does, so
  /// that a check for an absent header also catches it sent as "referer:" or "COOKIE:".
  std::optional<std::string> header(const std::string& name) const {
    const std::string start = "\"headers\": [";
    std::size_t p = line.find(start);
    if (p == std::string::npos) return std::nullopt;
    p += start.size();
    // The pairs read [["Name", "value"], ["Name", "value"]].
    while (line.compare(p, 2, "[\"") == 0) {
      p += 2;
      const std::string key = parseString(p);
      if (line.compare(p, 4, "\", \"") != 0) return std::nullopt;
      p += 4;
      std::string value = parseString(p);
      if (sameLetters(key, name)) return value;
      if (line.compare(p, 4, "\"], ") != 0) break;
      p += 4;
    }
    return std::nullopt;
  }

 private:
  static bool sameLetters(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }

  // Reads a JSON string body from p (just after its opening quote), leaving p at the closing quote.
  std::string parseString(std::size_t& p) const {
    std::string out;
    for (; p < line.size() && line[p] != '"'; ++p) {
      if (line[p] != '\\' || p + 1 >= line.size()) {
        out += line[p];
        continue;
      }
      char c = line[++p];
      if (c == 'u' && p + 4 < line.size()) {
        out += static_cast<char>(std::stoi(line.substr(p + 1, 4), nullptr, 16));
        p += 4;
      } else {
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
      }
    }
    return out;
  }
};

/// A python test server (module servers.http_server or servers.proxy) on 127.0.0.1.
class PyServer {
 public:
  /// Starts `python3 -m module` with the given extra arguments in dir, waiting until it listens.
  PyServer(const TempDir& dir, const std::string& name, const std::string& module,
           std::vector<std::string> args, bool tls = false)
      : log_(dir.file(name + ".log")), scheme_(tls ? "https" : "http") {
    const std::string portFile = dir.file(name + ".port");
    std::vector<std::string> argv = {"python3", "-m", module,           "--port-file", portFile,
                                     "--log",   log_, "--max-lifetime", "300"};
    argv.insert(argv.end(), args.begin(), args.end());
    child_.emplace(argv, dir.file(name + ".out"));
    port_ = std::atoi(waitForFileLine(portFile, *child_).c_str());
  }

  /// An origin server with the routes given as JSON, over TLS with cert and key when given.
  static PyServer origin(const TempDir& dir, const std::string& name, const std::string& routes,
                         const std::string& cert = "", const std::string& key = "",
                         std::vector<std::string> extra = {}) {
    writeFile(dir.file(name + ".json"), routes);
    std::vector<std::string> args = {"--routes", dir.file(name + ".json")};
    if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--key", key});
    args.insert(args.end(), extra.begin(), extra.end());
    return PyServer(dir, name, "servers.http_server", args, !cert.empty());
  }

  /// The listening port, 0 when the server did not start.
  int port() const { return port_; }
  /// scheme://host:port followed by path.
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return scheme_ + "://" + host + ":" + std::to_string(port_) + path;
  }
  /// The requests logged so far, in arrival order.
  std::vector<LoggedRequest> requests() const { return events("\"event\": \"request\""); }
  /// The requests logged once at least n are there, or after about five seconds.
  std::vector<LoggedRequest> waitForRequests(std::size_t n) const {
    std::vector<LoggedRequest> all = requests();
    for (int i = 0; i < 500 && all.size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      all = requests();
    }
    return all;
  }
  /// The requests logged for one target.
  std::vector<LoggedRequest> requestsFor(const std::string& path) const {
    std::vector<LoggedRequest> all = requests(), out;
    for (auto& r : all) {
      if (r.path() == path) out.push_back(r);
    }
    return out;
  }
  /// The number of TCP connections accepted so far.
  std::size_t connections() const { return events("\"event\": \"connection\"").size(); }
  /// The raw log events carrying marker.
  std::vector<LoggedRequest> events(const std::string& marker) const {
    std::vector<LoggedRequest> out;
    std::istringstream in(readFile(log_));
    for (std::string line; std::getline(in, line);) {
      if (line.find(marker) != std::string::npos) out.push_back({line});
    }
    return out;
  }

 private:
  std::optional<ChildProcess> child_;
  std::string log_;
  std::string scheme_;
  int port_ = 0;
};

}  // namespace gvo::testing
