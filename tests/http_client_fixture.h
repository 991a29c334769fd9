#pragma once
// What the download client's tests share: the fixture that keeps the machine's proxy and
// certificate settings out, a one-line view of a result, and the listeners and servers that
// misbehave on purpose.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "http/client.h"
#include "http/curl_library.h"
#include "tests/http_test_support.h"

namespace gvo::testing {

using gvo::http::Client;
using gvo::http::Limits;
using gvo::http::Response;

/// What a get() gave, in one comparable line.
inline std::string outcome(const gvo::base::Expected<Response>& r) {
  if (!r) return "error: " + r.error().text;
  return std::to_string(r->status) + " [" + r->statusText + "] " + r->body;
}

// A request path and the outcome() it must give.
struct PathOutcome {
  const char* path;
  std::string want;
};

// Fetches each path from server with one client, in order, and checks its outcome.
inline void expectOutcomes(Client& client, const PyServer& server,
                           const std::vector<PathOutcome>& cases) {
  for (const PathOutcome& c : cases) {
    EXPECT_EQ(outcome(client.get(server.url(c.path))), c.want) << c.path;
  }
}

inline std::string p(int port) {
  return std::to_string(port);
}

// Runs death tests in a freshly started copy of this binary, in which no other test has loaded
// anything yet; the previous style comes back afterwards.
class FreshProcessDeathTests {
 public:
  FreshProcessDeathTests() : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~FreshProcessDeathTests() { GTEST_FLAG_SET(death_test_style, saved_); }
  FreshProcessDeathTests(const FreshProcessDeathTests&) = delete;
  FreshProcessDeathTests& operator=(const FreshProcessDeathTests&) = delete;

 private:
  std::string saved_;
};

// Every test starts without the proxy settings of the machine it runs on; a test that needs
// HTTPS trusts the test CA explicitly.
class HttpClient : public ::testing::Test {
 protected:
  TempDir dir_;
  EnvGuard env_{{"HTTP_PROXY", nullptr},     {"http_proxy", nullptr},    {"HTTPS_PROXY", nullptr},
                {"https_proxy", nullptr},    {"NO_PROXY", nullptr},      {"no_proxy", nullptr},
                {"REQUEST_METHOD", nullptr}, {"SSL_CERT_FILE", nullptr}, {"SSL_CERT_DIR", nullptr}};

  // Trust only the test CA, from the file given by SSL_CERT_FILE.
  EnvGuard trustTestCa() {
    std::filesystem::create_directories(dir_.file("no-certs"));
    return EnvGuard{{"SSL_CERT_FILE", certs().caCert.c_str()},
                    {"SSL_CERT_DIR", dir_.file("no-certs").c_str()}};
  }
};

// A listener whose accept queue is full: the kernel answers no more connection attempts.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    for (int& c : fillers_) {
      c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  int fillers_[3] = {-1, -1, -1};
};

// A listener that never accepts: connections complete in the kernel, then nothing is said.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  /// How many connections were made to it so far (each is accepted and closed here).
  int connectionsMade() {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    int n = 0;
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) return n;
      ::close(c);
      ++n;
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// nghttpd serving a directory over TLS with HTTP/2 only.
class Nghttpd {
 public:
  Nghttpd(const TempDir& dir, const std::string& htdocs) : log_(dir.file("nghttpd.log")) {
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
      int port = freePort();
      child_.emplace(std::vector<std::string>{"nghttpd", "-v", "-a", "127.0.0.1", "-d", htdocs,
                                              p(port), certs().serverKey, certs().serverCert},
                     log_);
      for (int i = 0; i < 500 && child_->running(); ++i) {
        if (accepting(port)) {
          port_ = port;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (port_ == 0) child_.reset();
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + p(port_) + path; }
  // TLS connections that agreed on HTTP/2 (the readiness probe is not one of them).
  std::size_t h2Connections() const {
    std::string log = readFile(log_);
    std::size_t n = 0;
    for (std::size_t at = 0;
         (at = log.find("The negotiated protocol: h2", at)) != std::string::npos; ++at) {
      ++n;
    }
    return n;
  }
  std::string log() const { return readFile(log_); }

 private:
  std::string log_;
  std::optional<ChildProcess> child_;
  int port_ = 0;
};

// servers.raw_server answering with the scripted bytes of routes (JSON).
inline PyServer rawServer(const TempDir& dir, const std::string& name, const std::string& routes) {
  writeFile(dir.file(name + ".json"), routes);
  return PyServer(dir, name, "servers.raw_server", {"--routes", dir.file(name + ".json")});
}

}  // namespace gvo::testing
