#include "http/client.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "http/curl_library.h"
#include "tests/http_test_support.h"

namespace {

using gvo::http::Client;
using gvo::http::Limits;
using gvo::http::Response;
using namespace gvo::testing;

// What a get() gave, in one comparable line.
std::string outcome(const gvo::base::Expected<Response>& r) {
  if (!r) return "error: " + r.error().text;
  return std::to_string(r->status) + " [" + r->statusText + "] " + r->body;
}

// A request path and the outcome() it must give.
struct PathOutcome {
  const char* path;
  std::string want;
};

// Fetches each path from server with one client, in order, and checks its outcome.
void expectOutcomes(Client& client, const PyServer& server, const std::vector<PathOutcome>& cases) {
  for (const PathOutcome& c : cases) {
    EXPECT_EQ(outcome(client.get(server.url(c.path))), c.want) << c.path;
  }
}

std::string p(int port) {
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

TEST_F(HttpClient, UrlProblemsAreReportedBeforeAnyRequest) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://example.invalid/x",
       R"(Get "ftp://example.invalid/x": unsupported protocol scheme "ftp")"},
      {"FTP://example.invalid/x",
       R"(Get "ftp://example.invalid/x": unsupported protocol scheme "ftp")"},
      {"", R"(Get "": unsupported protocol scheme "")"},
      {"example.com/mychart/a.yaml",
       R"(Get "example.com/mychart/a.yaml": unsupported protocol scheme "")"},
      {"http:///x", R"(Get "http:///x": http: no Host in request URL)"},
      {"https://", R"(Get "https:": http: no Host in request URL)"},
      {"http:opaque", R"(Get "http:opaque": http: no Host in request URL)"},
      {"ftp://h/a b", R"(Get "ftp://h/a%20b": unsupported protocol scheme "ftp")"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      // Credentials never show in an error.
      {"ftp://user:secret@h/x", R"(Get "ftp://user:***@h/x": unsupported protocol scheme "ftp")"},
      {"http://user:secret@h/\x7f",
       R"(parse "http://user:***@h/\x7f": net/url: invalid control character in URL)"},
  };
  Client client;
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(client.get(c.url)), std::string("error: ") + c.error) << c.url;
  }
}

TEST_F(HttpClient, NothingIsLoadedBeforeTheFirstRequest) {
  FreshProcessDeathTests style;
  EXPECT_EXIT(
      {
        Client client;
        bool refused = !client.get("ftp://example.invalid/x").ok() &&
                       !client.get("http:///x").ok() && !client.get("http://h/%zz").ok();
        bool loaded = false;
        for (const char* lib : {"libcurl.so.4", "libcrypto.so.3", "libz.so.1"}) {
          loaded = loaded || ::dlopen(lib, RTLD_NOW | RTLD_NOLOAD) != nullptr;
        }
        std::_Exit(refused && !loaded ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpClient, UnloadableLibcurlFailsEachDownloadAlike) {
  // A file that is no library, found first under the soname by a freshly started copy of this
  // binary.
  writeFile(dir_.file("libcurl.so.4"), "not a shared object");
  EnvGuard env{{"LD_LIBRARY_PATH", dir_.path().c_str()}};
  FreshProcessDeathTests style;
  EXPECT_EXIT(
      {
        Client client;
        const std::string prefix = "Get \"http://127.0.0.1:1/x\": cannot load libcurl.so.4: ";
        auto first = client.get("http://127.0.0.1:1/x");
        auto second = client.get("http://127.0.0.1:1/x");
        auto scheme = client.get("ftp://h/x");
        bool ok = !first.ok() && first.error().text.starts_with(prefix) &&
                  first.error().text.size() > prefix.size() && !second.ok() &&
                  second.error().text == first.error().text && !scheme.ok() &&
                  scheme.error().text == R"(Get "ftp://h/x": unsupported protocol scheme "ftp")";
        if (!ok) std::fprintf(stderr, "%s\n", outcome(first).c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpClient, MissingLibraryIsNamedInTheError) {
  auto lib = gvo::http::openCurlLibrary("libgvo-no-such-curl.so.4");
  ASSERT_FALSE(lib.ok());
  EXPECT_TRUE(lib.error().text.starts_with("cannot load libgvo-no-such-curl.so.4: "))
      << lib.error().text;
}

TEST_F(HttpClient, StatusTextAndBody) {
  auto server = PyServer::origin(dir_, "o", R"({
    "/ok": {"body": "hello\n"},
    "/teapot": {"status": 418, "reason": "I'm a teapot", "body": "short and stout"},
    "/nophrase": {"status": 404, "no_reason": true, "body": "x"},
    "/trailing": {"status": 404, "reason": "Not Found  "},
    "/emptyreason": {"status": 404, "reason": ""},
    "/custom": {"status_line": "HTTP/1.1   503  Busy Now "},
    "/created": {"status": 201, "body": "made"},
    "/nocontent": {"status": 204},
    "/http10": {"status_line": "HTTP/1.0 200 Fine", "body": "old", "close": true},
    "/interim": {"status_line": "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", "body": "after"}
  })");
  ASSERT_NE(server.port(), 0);
  Client client;
  expectOutcomes(client, server,
                 {
                     {"/ok", "200 [200 OK] hello\n"},
                     // Only a 200 body is kept.
                     {"/missing", "404 [404 Not Found] "},
                     {"/teapot", "418 [418 I'm a teapot] "},
                     {"/nophrase", "404 [404] "},
                     {"/trailing", "404 [404 Not Found  ] "},
                     {"/emptyreason", "404 [404 ] "},
                     {"/custom", "503 [503  Busy Now ] "},
                     {"/created", "201 [201 Created] "},
                     {"/nocontent", "204 [204 No Content] "},
                     {"/http10", "200 [200 Fine] old"},
                     {"/interim", "200 [200 OK] after"},
                 });
}

TEST_F(HttpClient, RedirectsAreFollowedUpToTheLimit) {
  std::string routes = R"({
    "/ok": {"body": "landed"},
    "/r/302": {"redirect": "/ok"},
    "/r/301": {"status": 301, "redirect": "/ok"},
    "/r/303": {"status": 303, "redirect": "/ok"},
    "/r/307": {"status": 307, "redirect": "/ok"},
    "/r/308": {"status": 308, "redirect": "/ok"},
    "/dir/sub/rel": {"redirect": "../ok"},
    "/dir/ok": {"body": "relative"},
    "/noloc": {"status": 302},
    "/emptyloc": {"status": 302, "redirect": ""},
    "/choices": {"status": 300, "redirect": "/ok"},
    "/notmod": {"status": 304, "redirect": "/ok"},
    "/loop": {"redirect": "/loop"},
    "/ftp": {"redirect": "ftp://example.invalid/x"},
    "/badloc": {"redirect": "/%zz"},
    "/chain/11": {"body": "end"})";
  for (int i = 1; i <= 10; ++i) {
    routes += ",\"/chain/" + p(i) + "\": {\"redirect\": \"/chain/" + p(i + 1) + "\"}";
  }
  routes += "}";
  auto server = PyServer::origin(dir_, "o", routes);
  ASSERT_NE(server.port(), 0);
  const std::string base = server.url("");
  struct Case {
    const char* path;
    std::string want;
    std::size_t requests;
  };
  const Case cases[] = {
      {"/r/302", "200 [200 OK] landed", 2},
      {"/r/301", "200 [200 OK] landed", 2},
      {"/r/303", "200 [200 OK] landed", 2},
      {"/r/307", "200 [200 OK] landed", 2},
      {"/r/308", "200 [200 OK] landed", 2},
      {"/dir/sub/rel", "200 [200 OK] relative", 2},
      // Redirects that are not followed are the final reply.
      {"/noloc", "302 [302 Found] ", 1},
      {"/emptyloc", "302 [302 Found] ", 1},
      {"/choices", "300 [300 Multiple Choices] ", 1},
      {"/notmod", "304 [304 Not Modified] ", 1},
      // Nine redirects make ten requests, which is allowed; a tenth redirect is not.
      {"/chain/2", "200 [200 OK] end", 10},
      {"/chain/1", R"(error: Get "/chain/11": stopped after 10 redirects)", 10},
      {"/loop", R"(error: Get "/loop": stopped after 10 redirects)", 10},
      {"/ftp", R"(error: Get "ftp://example.invalid/x": unsupported protocol scheme "ftp")", 1},
      {"/badloc",
       "error: Get \"" + base +
           R"(/badloc": failed to parse Location header "/%zz": parse "/%zz": invalid URL escape "%zz")",
       1},
  };
  Client client;
  for (const Case& c : cases) {
    std::size_t before = server.requests().size();
    EXPECT_EQ(outcome(client.get(server.url(c.path))), c.want) << c.path;
    EXPECT_EQ(server.requests().size() - before, c.requests) << c.path;
  }
  // Each hop names the page it came from.
  auto landing = server.requestsFor("/dir/ok");
  ASSERT_EQ(landing.size(), 1u);
  EXPECT_EQ(landing[0].header("Referer"), server.url("/dir/sub/rel"));
  EXPECT_EQ(server.requestsFor("/chain/5").back().header("Referer"), server.url("/chain/4"));
  EXPECT_FALSE(server.requestsFor("/chain/2").front().header("Referer"));
  // Empty redirect bodies leave the connection usable: everything went over one.
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpClient, RefererIsNotSentFromHttpsToHttp) {
  auto env = trustTestCa();
  auto plain = PyServer::origin(dir_, "plain", R"({"/landing": {"body": "plain"}})");
  ASSERT_NE(plain.port(), 0);
  auto secure = PyServer::origin(dir_, "secure",
                                 R"({"/to-http": {"redirect": ")" + plain.url("/landing") +
                                     R"("}, "/to-https": {"redirect": "/landing"},
                                         "/landing": {"body": "secure"}})",
                                 certs().serverCert, certs().serverKey);
  ASSERT_NE(secure.port(), 0);
  auto back = PyServer::origin(
      dir_, "back", R"({"/to-https": {"redirect": ")" + secure.url("/landing") + R"("}})");
  ASSERT_NE(back.port(), 0);

  Client client;
  EXPECT_EQ(outcome(client.get(secure.url("/to-http"))), "200 [200 OK] plain");
  EXPECT_EQ(outcome(client.get(secure.url("/to-https"))), "200 [200 OK] secure");
  EXPECT_EQ(outcome(client.get(back.url("/to-https"))), "200 [200 OK] secure");

  auto toPlain = plain.requestsFor("/landing");
  ASSERT_EQ(toPlain.size(), 1u);
  EXPECT_FALSE(toPlain[0].header("Referer")) << toPlain[0].line;
  auto toSecure = secure.requestsFor("/landing");
  ASSERT_EQ(toSecure.size(), 2u);
  EXPECT_EQ(toSecure[0].header("Referer"), secure.url("/to-https"));
  EXPECT_EQ(toSecure[1].header("Referer"), back.url("/to-https"));
}

TEST_F(HttpClient, GzipBodiesAreDecodedOthersKeptAsSent) {
  auto server = PyServer::origin(dir_, "o", R"({
    "/gz": {"body": "zipped body\n", "gzip": true},
    "/case": {"body_b64": "H4sIAAAAAAACA0tOLE7lAgATysI1BQAAAA==",
              "headers": {"Content-Encoding": " GZip "}},
    "/br": {"body": "raw bytes", "encoding": "br"},
    "/members": {"body_b64": "H4sIAAAAAAACA8vPS+UCAJ+oF/gEAAAAH4sIAAAAAAACAyspz+cCAHQIF5YEAAAA",
                 "headers": {"Content-Encoding": "gzip"}},
    "/empty": {"body": "", "headers": {"Content-Encoding": "gzip"}},
    "/notgzip": {"body": "plain text", "headers": {"Content-Encoding": "gzip"}},
    "/truncated": {"body_b64": "H4sIAAAAAAACA8tIzcnJVyg=", "headers": {"Content-Encoding": "gzip"}},
    "/badcrc": {"body_b64": "H4sIAAAAAAACA0vOSE3OLi7N5QIA6RPTIgkAAAA=",
                "headers": {"Content-Encoding": "gzip"}},
    "/trailing": {"body_b64": "H4sIAAAAAAACA8vPS+UCAJ+oF/gEAAAAeHl6",
                  "headers": {"Content-Encoding": "gzip"}},
    "/gz404": {"status": 404, "body": "gone", "gzip": "always"}
  })");
  ASSERT_NE(server.port(), 0);
  Client client;
  expectOutcomes(client, server,
                 {
                     {"/gz", "200 [200 OK] zipped body\n"},
                     {"/case", "200 [200 OK] case\n"},
                     {"/br", "200 [200 OK] raw bytes"},
                     {"/members", "200 [200 OK] one\ntwo\n"},
                     {"/empty", "200 [200 OK] "},
                     // A body that can't be decoded is a read error: the bare cause.
                     {"/notgzip", "error: gzip: invalid header"},
                     {"/truncated", "error: unexpected EOF"},
                     {"/badcrc", "error: gzip: invalid checksum"},
                     {"/trailing", "error: gzip: invalid header"},
                     {"/gz404", "404 [404 Not Found] "},
                 });
  for (const LoggedRequest& r : server.requests()) {
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip") << r.line;
  }
}

TEST_F(HttpClient, RequestCarriesTargetAsGivenAndNoCookies) {
  auto server = PyServer::origin(dir_, "o", R"({
    "/cookie": {"redirect": "/after", "headers": {"Set-Cookie": "sid=1; Path=/"}},
    "/after": {"body": "ok"}
  })");
  ASSERT_NE(server.port(), 0);
  Client client;
  EXPECT_EQ(outcome(client.get(server.url("/cookie"))), "200 [200 OK] ok");
  EXPECT_EQ(outcome(client.get(server.url("/cookie"))), "200 [200 OK] ok");
  EXPECT_EQ(outcome(client.get(server.url("/a/../b/./c d?q=1&r=%41#frag"))),
            "404 [404 Not Found] ");
  EXPECT_EQ(outcome(client.get(server.url("//x//y.yaml"))), "404 [404 Not Found] ");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const LoggedRequest& r : requests) {
    EXPECT_FALSE(r.header("Cookie")) << r.line;
    EXPECT_EQ(r.field("method"), "GET");
    ASSERT_TRUE(r.header("User-Agent")) << r.line;
    EXPECT_TRUE(
        r.header("User-Agent")->starts_with("get-values-overrides/" GVO_VERSION " libcurl/"))
        << *r.header("User-Agent");
  }
  EXPECT_EQ(requests[4].path(), "/a/../b/./c%20d?q=1&r=%41");
  EXPECT_EQ(requests[5].path(), "//x//y.yaml");
}

TEST_F(HttpClient, BodyLimit) {
  auto server = PyServer::origin(dir_, "o", R"({
    "/exact": {"body_size": 1000},
    "/over": {"body_size": 1001},
    "/chunked": {"body_size": 5000, "chunked": true, "chunk_size": 100},
    "/unframed": {"body_size": 5000, "no_length": true},
    "/gzfits": {"body_size": 1000, "gzip": true},
    "/bomb": {"body_b64": "H4sIAAAAAAACA+3BMQEAAADCoPVPbQo/oAAAAACAtwGoDuXYiBMAAA==",
              "headers": {"Content-Encoding": "gzip"}},
    "/big404": {"status": 404, "body_size": 5000}
  })");
  ASSERT_NE(server.port(), 0);
  Limits limits;
  limits.maxBodyBytes = 1000;
  const std::string tooLarge = "error: response body too large: more than 1000 bytes";
  Client client(limits);
  expectOutcomes(client, server,
                 {
                     {"/over", tooLarge},
                     {"/chunked", tooLarge},
                     {"/unframed", tooLarge},
                     {"/bomb", tooLarge},
                     {"/big404", "404 [404 Not Found] "},
                 });
  for (const char* path : {"/exact", "/gzfits"}) {
    auto r = client.get(server.url(path));
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().text;
    EXPECT_EQ(r->body.size(), 1000u) << path;
  }
}

TEST_F(HttpClient, ErrorRepliesKeepTheConnection) {
  auto env = trustTestCa();
  auto server = PyServer::origin(dir_, "o", R"({
    "/a.yaml": {"body": "a: 1\n"},
    "/b.yaml": {"body": "b: 2\n"},
    "/limit404": {"status": 404, "body_size": 65536},
    "/huge404": {"status": 404, "body_size": 200000},
    "/huge404chunked": {"status": 404, "body_size": 200000, "chunked": true}
  })",
                                 certs().serverCert, certs().serverKey);
  ASSERT_NE(server.port(), 0);
  Client client;
  // A run over fifteen candidates: mostly misses, two hits.
  for (int i = 0; i < 15; ++i) {
    std::string path = i == 4 ? "/a.yaml" : i == 11 ? "/b.yaml" : "/c" + p(i) + ".yaml";
    auto r = client.get(server.url(path));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->status, i == 4 || i == 11 ? 200 : 404) << path;
  }
  EXPECT_EQ(server.requests().size(), 15u);
  EXPECT_EQ(server.connections(), 1u);

  // An error body up to the discard limit is still read through.
  EXPECT_EQ(outcome(client.get(server.url("/limit404"))), "404 [404 Not Found] ");
  EXPECT_EQ(outcome(client.get(server.url("/a.yaml"))), "200 [200 OK] a: 1\n");
  EXPECT_EQ(server.connections(), 1u);
  // A larger one is not waited for; the reply is still the answer, only the connection goes.
  EXPECT_EQ(outcome(client.get(server.url("/huge404"))), "404 [404 Not Found] ");
  EXPECT_EQ(outcome(client.get(server.url("/huge404chunked"))), "404 [404 Not Found] ");
  EXPECT_EQ(outcome(client.get(server.url("/b.yaml"))), "200 [200 OK] b: 2\n");
  EXPECT_EQ(server.connections(), 3u);
}

TEST_F(HttpClient, FailuresAfterTheHeadAreReadErrors) {
  auto server = PyServer::origin(dir_, "o", R"({
    "/die": {"die_after": 10, "length": 100},
    "/reset": {"die_after": 10, "length": 100, "rst": true},
    "/stall": {"stall_after": 10, "stall_seconds": 4},
    "/stall404": {"status": 404, "stall_after": 10, "stall_seconds": 4},
    "/die404": {"status": 404, "die_after": 5, "length": 100},
    "/slowhead": {"delay_ms": 4000, "body": "late"}
  })");
  ASSERT_NE(server.port(), 0);
  Limits limits;
  limits.stallSeconds = 1;
  Client client(limits);
  EXPECT_EQ(outcome(client.get(server.url("/die"))), "error: unexpected EOF");
  auto reset = client.get(server.url("/reset"));
  ASSERT_FALSE(reset.ok());
  EXPECT_FALSE(reset.error().text.starts_with("Get ")) << reset.error().text;
  EXPECT_FALSE(reset.error().text.empty());
  EXPECT_EQ(outcome(client.get(server.url("/stall"))),
            "error: net/http: timeout reading response body: no data for 1s");
  // Only a 200 body matters; an error reply that breaks off is still that reply.
  EXPECT_EQ(outcome(client.get(server.url("/stall404"))), "404 [404 Not Found] ");
  EXPECT_EQ(outcome(client.get(server.url("/die404"))), "404 [404 Not Found] ");
  // Before the head is in, a failure is one of the request.
  EXPECT_EQ(outcome(client.get(server.url("/slowhead"))),
            "error: Get \"" + server.url("/slowhead") +
                "\": net/http: timeout awaiting response headers: no data for 1s");
}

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

TEST_F(HttpClient, ConnectionFailuresAndTimeLimits) {
  auto env = trustTestCa();
  Limits limits;
  limits.connectSeconds = 1;
  limits.tlsSeconds = 1;
  Client client(limits);

  const std::string refusedUrl = "http://127.0.0.1:" + p(freePort()) + "/x";
  auto refused = client.get(refusedUrl);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().text.starts_with("Get \"" + refusedUrl + "\": "))
      << refused.error().text;

  FullListener full;
  ASSERT_NE(full.port(), 0);
  const std::string fullUrl = "http://127.0.0.1:" + p(full.port()) + "/x";
  EXPECT_EQ(outcome(client.get(fullUrl)), "error: Get \"" + fullUrl + "\": dial tcp 127.0.0.1:" +
                                              p(full.port()) + ": i/o timeout");

  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const std::string silentUrl = "https://127.0.0.1:" + p(silent.port()) + "/x";
  EXPECT_EQ(outcome(client.get(silentUrl)),
            "error: Get \"" + silentUrl + "\": net/http: TLS handshake timeout");
}

TEST_F(HttpClient, ServerCertificateIsVerifiedAgainstTheGatheredRoots) {
  const Certs& c = certs();
  std::filesystem::create_directories(dir_.file("empty-dir"));
  writeFile(dir_.file("empty.pem"), "");
  const std::string emptyDir = dir_.file("empty-dir");
  const std::string emptyFile = dir_.file("empty.pem");
  const std::string routes = R"({"/ok": {"body": "secret stuff"}})";
  auto good = PyServer::origin(dir_, "good", routes, c.serverCert, c.serverKey);
  auto untrusted = PyServer::origin(dir_, "untrusted", routes, c.untrustedCert, c.untrustedKey);
  auto wrongHost = PyServer::origin(dir_, "wrong", routes, c.wrongHostCert, c.wrongHostKey);
  auto rsaOnly = PyServer::origin(dir_, "rsa", routes, c.serverCert, c.serverKey,
                                  {"--tls-max-version", "1.2", "--ciphers", "AES128-SHA"});
  for (const PyServer* s : {&good, &untrusted, &wrongHost, &rsaOnly}) ASSERT_NE(s->port(), 0);

  struct Case {
    const char* name;
    std::string certFile, certDir;
    const PyServer* server;
    std::string want;  // full outcome, or an error prefix ending in ": "
  };
  const std::string verifyFailed = ": tls: failed to verify certificate: ";
  const Case cases[] = {
      {"file", c.caCert, emptyDir, &good, "200 [200 OK] secret stuff"},
      {"dir", emptyFile, c.caDir, &good, "200 [200 OK] secret stuff"},
      {"dir list", dir_.file("missing.pem"), emptyDir + ":" + c.caDir, &good,
       "200 [200 OK] secret stuff"},
      {"plain RSA key exchange", c.caCert, emptyDir, &rsaOnly, "200 [200 OK] secret stuff"},
      {"self-signed", c.caCert, emptyDir, &untrusted,
       "error: Get \"" + untrusted.url("/ok") + "\"" + verifyFailed},
      {"other host", c.caCert, emptyDir, &wrongHost,
       "error: Get \"" + wrongHost.url("/ok") + "\"" + verifyFailed},
      {"no roots", emptyFile, emptyDir, &good,
       "error: Get \"" + good.url("/ok") +
           "\": tls: failed to verify certificate: x509: certificate signed by unknown authority"},
  };
  for (const Case& k : cases) {
    EnvGuard env{{"SSL_CERT_FILE", k.certFile.c_str()}, {"SSL_CERT_DIR", k.certDir.c_str()}};
    std::size_t connectionsBefore = k.server->connections();
    Client client;  // roots are read once per client
    std::string got = outcome(client.get(k.server->url("/ok")));
    if (k.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(k.want)) << k.name << ": " << got;
      EXPECT_GT(got.size(), k.want.size()) << k.name;
    } else {
      EXPECT_EQ(got, k.want) << k.name;
    }
    if (std::string(k.name) == "no roots") {
      EXPECT_EQ(k.server->connections(), connectionsBefore) << "no connection without roots";
    }
  }
  auto tls = rsaOnly.events("\"event\": \"tls\"");
  ASSERT_EQ(tls.size(), 1u);
  EXPECT_EQ(tls[0].field("tls_version"), "TLSv1.2");
  EXPECT_EQ(tls[0].field("cipher"), "AES128-SHA");
  EXPECT_EQ(good.events("\"event\": \"tls\"")[0].field("tls_version"), "TLSv1.3");
}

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

TEST_F(HttpClient, Http2StatusTextUsesStandardPhrases) {
  auto env = trustTestCa();
  std::filesystem::create_directories(dir_.file("htdocs/mychart"));
  writeFile(dir_.file("htdocs/mychart/a.yaml"), "a: h2\n");
  Nghttpd h2(dir_, dir_.file("htdocs"));
  ASSERT_NE(h2.port(), 0) << "nghttpd (package nghttp2-server) did not start";
  Client client;
  EXPECT_EQ(outcome(client.get(h2.url("/mychart/a.yaml"))), "200 [200 OK] a: h2\n");
  EXPECT_EQ(outcome(client.get(h2.url("/mychart/b.yaml"))), "404 [404 Not Found] ");
  EXPECT_EQ(outcome(client.get(h2.url("/mychart/a.yaml"))), "200 [200 OK] a: h2\n");
  EXPECT_EQ(h2.h2Connections(), 1u) << h2.log();
  EXPECT_NE(h2.log().find("accept-encoding: gzip"), std::string::npos);
}

TEST_F(HttpClient, ProxyFromTheEnvironment) {
  auto trust = trustTestCa();
  auto origin = PyServer::origin(dir_, "origin", R"({"/ok": {"body": "via"}})");
  auto secure = PyServer::origin(dir_, "secure", R"({"/ok": {"body": "tunnelled"}})",
                                 certs().wrongHostCert, certs().wrongHostKey);
  ASSERT_NE(origin.port(), 0);
  ASSERT_NE(secure.port(), 0);
  PyServer proxy(dir_, "proxy", "servers.proxy",
                 {"--map", "origin.localhost=127.0.0.1:" + p(origin.port()), "--map",
                  "wrong-host.invalid=127.0.0.1:" + p(secure.port())});
  ASSERT_NE(proxy.port(), 0);
  const std::string proxyUrl = "http://127.0.0.1:" + p(proxy.port());
  const std::string target = "http://origin.localhost:" + p(origin.port()) + "/ok";

  {
    EnvGuard env{{"HTTP_PROXY", proxyUrl.c_str()}, {"HTTPS_PROXY", proxyUrl.c_str()}};
    {
      Client client;
      EXPECT_EQ(outcome(client.get(target)), "200 [200 OK] via");
      EXPECT_EQ(outcome(client.get("https://wrong-host.invalid/ok")), "200 [200 OK] tunnelled");
    }
    // The proxy logs a tunnel once it is closed, which the client's end did.
    auto seen = proxy.waitForRequests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].field("request_line"), "GET " + target + " HTTP/1.1");
    EXPECT_EQ(seen[1].field("request_line"), "CONNECT wrong-host.invalid:443 HTTP/1.1");
    EXPECT_EQ(secure.requestsFor("/ok").size(), 1u);
  }
  {
    EnvGuard env{{"http_proxy", proxyUrl.c_str()}, {"no_proxy", "example.com,origin.localhost"}};
    Client client;
    EXPECT_EQ(outcome(client.get(target)), "200 [200 OK] via");
    EXPECT_EQ(proxy.requests().size(), 2u) << "bypassed";
    EXPECT_EQ(origin.requests().back().path(), "/ok");
  }
  {
    EnvGuard env{{"HTTP_PROXY", proxyUrl.c_str()}, {"REQUEST_METHOD", "GET"}};
    Client client;
    EXPECT_EQ(outcome(client.get(target)),
              "error: Get \"" + target + "\": refusing to use HTTP_PROXY value in CGI environment");
    EXPECT_EQ(proxy.requests().size(), 2u);
  }
  {
    const std::string down = "http://user:hidden@127.0.0.1:" + p(freePort());
    EnvGuard env{{"HTTP_PROXY", down.c_str()}};
    Client client;
    auto r = client.get(target);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().text.starts_with("Get \"" + target + "\": ")) << r.error().text;
    EXPECT_EQ(r.error().text.find("hidden"), std::string::npos) << r.error().text;
  }
}

TEST_F(HttpClient, CredentialsStayWithTheirHost) {
  auto other = PyServer::origin(dir_, "other", R"({"/plain": {"body": "plain"}})");
  ASSERT_NE(other.port(), 0);
  const int port = freePort();
  const std::string self = "127.0.0.1:" + p(port);
  auto server = PyServer::origin(dir_, "o",
                                 R"({
    "/auth": {"auth": "user:s3cret", "body": "in"},
    "/whoami": {"auth": "user:", "body": "just user"},
    "/rel": {"redirect": "auth"},
    "/abs": {"redirect": "http://)" + self +
                                     R"(/auth"},
    "/away": {"redirect": "http://localhost:)" +
                                     p(other.port()) + R"(/plain"},
    "/loop": {"redirect": "http://user:s3cret@)" +
                                     self + R"(/loop"}
  })",
                                 "", "", {"--port", p(port)});
  ASSERT_EQ(server.port(), port);
  const std::string withCreds = "http://user:s3cret@" + self;
  Client client;
  EXPECT_EQ(outcome(client.get(withCreds + "/auth")), "200 [200 OK] in");
  EXPECT_EQ(outcome(client.get("http://user@" + self + "/whoami")), "200 [200 OK] just user");
  EXPECT_EQ(outcome(client.get(withCreds + "/rel#part")), "200 [200 OK] in");
  EXPECT_EQ(outcome(client.get(withCreds + "/abs")), "200 [200 OK] in");
  EXPECT_EQ(outcome(client.get("http://" + self + "/auth")), "401 [401 Unauthorized] ");
  EXPECT_EQ(outcome(client.get(withCreds + "/away")), "200 [200 OK] plain");

  auto plain = other.requestsFor("/plain");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].header("Authorization")) << plain[0].line;
  EXPECT_EQ(plain[0].header("Referer"), "http://" + self + "/away");
  EXPECT_TRUE(server.requestsFor("/away")[0].header("Authorization"));
  EXPECT_EQ(server.requestsFor("/auth")[1].header("Referer"), "http://" + self + "/rel");

  // Errors show the password as ***, wherever the URL comes from.
  EXPECT_EQ(outcome(client.get(withCreds + "/loop")),
            "error: Get \"http://user:***@" + self + "/loop\": stopped after 10 redirects");
  auto refused = client.get("http://user:s3cret@127.0.0.1:" + p(freePort()) + "/x");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().text.starts_with("Get \"http://user:***@127.0.0.1:"))
      << refused.error().text;
  EXPECT_EQ(refused.error().text.find("s3cret"), std::string::npos);
}

TEST_F(HttpClient, ADeadServerCostsOneTimeLimitForAllItsDownloads) {
  auto env = trustTestCa();
  Limits limits;
  limits.tlsSeconds = 1;
  limits.stallSeconds = 1;

  // Connections complete in the kernel and nothing more happens: the first download's TLS
  // handshake runs into its limit, and the others end with the same cause without trying.
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  Client tls(limits);
  std::vector<gvo::http::Download> downloads;
  std::vector<std::string> urls;
  for (int i = 0; i < 8; ++i) {
    urls.push_back("https://127.0.0.1:" + p(silent.port()) + "/" + std::to_string(i));
    downloads.push_back(tls.start(urls.back()));
  }
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    EXPECT_EQ(outcome(tls.wait(downloads[i])),
              "error: Get \"" + urls[i] + "\": net/http: TLS handshake timeout");
  }
  EXPECT_EQ(silent.connectionsMade(), 1);

  // A server that takes requests and never answers: the downloads in flight wait out the limit
  // together, and those behind them don't start.
  PyServer mute = PyServer::origin(dir_, "mute", R"({"/x": {"body": "x", "delay_ms": 60000}})");
  ASSERT_NE(mute.port(), 0);
  Client plain(limits);
  downloads.clear();
  for (int i = 0; i < 10; ++i) downloads.push_back(plain.start(mute.url("/x")));
  for (gvo::http::Download d : downloads) {
    EXPECT_EQ(outcome(plain.wait(d)),
              "error: Get \"" + mute.url("/x") +
                  "\": net/http: timeout awaiting response headers: no data for 1s");
  }
  EXPECT_LE(mute.connections(), static_cast<std::size_t>(Client::kMaxHttp1Connections));
}

TEST_F(HttpClient, DownloadsAreTakenInAnyOrderAndCanBeDropped) {
  PyServer server = PyServer::origin(dir_, "origin", R"({
    "/slow": {"body": "slow", "delay_ms": 300},
    "/fast": {"body": "fast"},
    "/gone": {"status": 404, "reason": "Not Found"}
  })");
  ASSERT_NE(server.port(), 0);
  Client client;
  gvo::http::Download slow = client.start(server.url("/slow"));
  gvo::http::Download fast = client.start(server.url("/fast"));
  gvo::http::Download gone = client.start(server.url("/gone"));
  gvo::http::Download bad = client.start("http://h/%zz");
  EXPECT_EQ(client.pending(), 4u);
  EXPECT_EQ(outcome(client.wait(fast)), "200 [200 OK] fast");
  client.cancel(gone);
  EXPECT_EQ(outcome(client.wait(slow)), "200 [200 OK] slow");
  EXPECT_EQ(outcome(client.wait(bad)), R"(error: parse "http://h/%zz": invalid URL escape "%zz")");
  EXPECT_EQ(client.pending(), 0u);
  EXPECT_EQ(client.bytesHeld(), 0u);
  // A download that was taken or dropped is gone.
  EXPECT_EQ(outcome(client.wait(fast)), "error: no such download");
}

TEST_F(HttpClient, AWindowOfOneMakesOneRequestAtATime) {
  PyServer server = PyServer::origin(dir_, "origin", R"({"/a": {"body": "a", "delay_ms": 50}})");
  ASSERT_NE(server.port(), 0);
  Client client(Limits{}, 1);
  std::vector<gvo::http::Download> downloads;
  for (int i = 0; i < 5; ++i) downloads.push_back(client.start(server.url("/a")));
  for (gvo::http::Download d : downloads) EXPECT_EQ(outcome(client.wait(d)), "200 [200 OK] a");
  EXPECT_EQ(server.connections(), 1u);
  std::vector<LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
}

TEST_F(HttpClient, WaitingForAStreamIsNotConnecting) {
  // The server allows one stream at a time and each reply takes 400 ms: the downloads queued
  // behind it wait far longer than the connect limit, and none of that counts as connecting.
  auto env = trustTestCa();
  const Certs& c = certs();
  PyServer backend =
      PyServer::origin(dir_, "backend", R"({"/slow": {"body": "s", "delay_ms": 400}})");
  ASSERT_NE(backend.port(), 0);
  PyServer front(dir_, "front", "servers.nginx",
                 {"--backend", backend.url(""), "--cert", c.serverCert, "--key", c.serverKey,
                  "--max-streams", "1"},
                 true);
  ASSERT_NE(front.port(), 0);
  Limits limits;
  limits.connectSeconds = 1;
  Client client(limits);
  std::vector<gvo::http::Download> downloads;
  for (int i = 0; i < 6; ++i) downloads.push_back(client.start(front.url("/slow")));
  for (gvo::http::Download d : downloads) EXPECT_EQ(outcome(client.wait(d)), "200 [200 OK] s");
}

// --- What a hostile server or a broken setting can do -------------------------------------

// servers.raw_server answering with the scripted bytes of routes (JSON).
PyServer rawServer(const TempDir& dir, const std::string& name, const std::string& routes) {
  writeFile(dir.file(name + ".json"), routes);
  return PyServer(dir, name, "servers.raw_server", {"--routes", dir.file(name + ".json")});
}

TEST_F(HttpClient, MalformedFramingIsARequestError) {
  // libcurl 7.88 takes every one of these and hands over a body cut to whatever it read.
  auto server = rawServer(dir_, "raw", R"({
    "/overflow": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nhello"}],
    "/max": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nhello"}],
    "/twice": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 5 5\r\n\r\nhello hello"}],
    "/plus": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello world"}],
    "/list": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello"}],
    "/differ": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 11\r\n\r\nhello world"}],
    "/differ404": [{"send": "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy"}],
    "/code": [{"send": "HTTP/1.1 200x OK\r\nContent-Length: 5\r\n\r\nhello"}],
    "/short": [{"send": "HTTP/1.1 2000 OK\r\nContent-Length: 5\r\n\r\nhello"}],
    "/lower": [{"send": "http/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}],
    "/afterinterim": [{"send": "HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}],
    "/escaped": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 5\u001b[2J\r\n\r\nhello"}],
    "/same": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 05\r\n\r\nhello"}],
    "/blanks": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: \t 5 \r\n\r\nhello"}]
  })");
  ASSERT_NE(server.port(), 0);
  auto get = [&](const char* path, const std::string& cause) {
    return "error: Get \"" + server.url(path) + "\": " + cause;
  };
  Client client;
  expectOutcomes(
      client, server,
      {
          {"/overflow", get("/overflow", R"(bad Content-Length "18446744073709551616")")},
          {"/max", get("/max", R"(bad Content-Length "9223372036854775808")")},
          {"/twice", get("/twice", R"(bad Content-Length "5 5")")},
          {"/plus", get("/plus", R"(bad Content-Length "+5")")},
          {"/list", get("/list", R"(bad Content-Length "5, 5")")},
          {"/differ", get("/differ", R"(multiple Content-Length headers: "5" and "11")")},
          {"/differ404", get("/differ404", R"(multiple Content-Length headers: "1" and "2")")},
          {"/code", get("/code", R"(malformed HTTP status code "200x")")},
          // libcurl refuses this one itself.
          {"/short", get("/short", "Unsupported response code in HTTP response")},
          {"/lower", get("/lower", R"(malformed HTTP response "http/1.1 200 OK")")},
          {"/afterinterim", get("/afterinterim", R"(malformed HTTP response "http/1.1 200 OK")")},
          {"/escaped", get("/escaped", R"(bad Content-Length "5\x1b[2J")")},
          // Equal values, and blanks around one, are a well-formed length.
          {"/same", "200 [200 OK] hello"},
          {"/blanks", "200 [200 OK] hello"},
      });
}

TEST_F(HttpClient, ServerTextsReachTheUserEscaped) {
  auto server = rawServer(dir_, "raw", R"({
    "/title": [{"send": "HTTP/1.1 404 \u001b]0;owned\u0007\u001b[2J\r\nContent-Length: 0\r\n\r\n"}],
    "/c1": [{"send": "HTTP/1.1 404 No\u00c2\u009b Found \\x00\r\nContent-Length: 0\r\n\r\n"}],
    "/location": [{"send": "HTTP/1.1 302 Found\r\nLocation: /\u001b[2J\r\nContent-Length: 0\r\n\r\n"}],
    "/scheme": [{"send": "HTTP/1.1 302 Found\r\nLocation: \u009bx://h/\r\nContent-Length: 0\r\n\r\n"}]
  })");
  ASSERT_NE(server.port(), 0);
  Client client;
  expectOutcomes(
      client, server,
      {
          {"/title", R"(404 [404 \x1b]0;owned\a\x1b[2J] )"},
          // A C1 control in UTF-8 and a backslash of the server's own.
          {"/c1", R"(404 [404 No\u009b Found \\x00] )"},
          {"/location",
           "error: Get \"" + server.url("/location") +
               R"(": failed to parse Location header "/\x1b[2J": parse "/\x1b[2J": net/url: invalid control character in URL)"},
          {"/scheme",
           "error: Get \"" + server.url("/scheme") +
               R"(": failed to parse Location header "\x9bx://h/": parse "\x9bx://h/": first path segment in URL cannot contain colon)"},
      });
}

TEST_F(HttpClient, HeaderLinesLongerThanLibcurlTakes) {
  auto server = rawServer(dir_, "raw", R"({
    "/line": [{"send": "HTTP/1.1 200 OK\r\nX-Big: "}, {"repeat": "a", "times": 200000},
              {"send": "\r\nContent-Length: 2\r\n\r\nok"}],
    "/status": [{"send": "HTTP/1.1 200 "}, {"repeat": "a", "times": 200000},
                {"send": "\r\nContent-Length: 2\r\n\r\nok"}],
    "/fits": [{"send": "HTTP/1.1 200 OK\r\nX-Big: "}, {"repeat": "a", "times": 100000},
              {"send": "\r\nContent-Length: 2\r\n\r\nok"}]
  })");
  ASSERT_NE(server.port(), 0);
  const std::string cause = "malformed HTTP response: a header line of 100 KiB or more";
  Client client;
  expectOutcomes(client, server,
                 {
                     {"/line", "error: Get \"" + server.url("/line") + "\": " + cause},
                     {"/status", "error: Get \"" + server.url("/status") + "\": " + cause},
                     {"/fits", "200 [200 OK] ok"},
                 });
}

TEST_F(HttpClient, SlowRepliesAreCutOff) {
  // 1 KiB per second at the least here, 3 s for a whole download.
  const std::string head = R"({"send": "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"})";
  std::string chunks;  // 2 KiB every 0.4 s: fast enough for the low-speed rule, never done
  for (int i = 0; i < 40; ++i) {
    chunks += R"(, {"repeat": "x", "times": 2048}, {"sleep": 0.4})";
  }
  std::string routes = R"({
    "/drip-head": [{"drip": "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "every": 0.1}],
    "/drip-body": [)" + head +
                       R"(, {"drip": "abcdefghijklmnopqrstuvwxyz0123456789", "every": 0.1}],
    "/drip-404": [{"send": "HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\n"},
                  {"drip": "abcdefghijklmnopqrstuvwxyz0123456789", "every": 0.1}],
    "/steady": [)" + head +
                       chunks + R"(],
    "/ok": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"}, {"sleep": 0.5},
            {"send": "ok"}])";
  // Each hop of this chain waits 0.8 s before it redirects: the download's time runs out on
  // the way (the limits are checked about once a second).
  for (int i = 1; i <= 9; ++i) {
    routes += ",\"/hop/" + p(i) +
              R"(": [{"sleep": 0.8}, {"send": "HTTP/1.1 302 Found\r\nLocation: /hop/)" + p(i + 1) +
              R"(\r\nContent-Length: 0\r\n\r\n"}])";
  }
  routes += "}";
  auto server = rawServer(dir_, "raw", routes);
  ASSERT_NE(server.port(), 0);
  Limits limits;
  limits.lowSpeedBytes = 1024;
  limits.lowSpeedSeconds = 1;
  limits.downloadSeconds = 3;
  Client client(limits);
  expectOutcomes(
      client, server,
      {
          {"/drip-head", "error: Get \"" + server.url("/drip-head") +
                             "\": net/http: timeout awaiting response headers: less than 1024 "
                             "bytes in 1s"},
          {"/drip-body",
           "error: net/http: timeout reading response body: less than 1024 bytes in 1s"},
          // Only a 200 body matters; an error reply that trickles is still that reply.
          {"/drip-404", "404 [404 Not Found] "},
          {"/steady",
           "error: net/http: timeout reading response body: download not finished within 3s"},
          // A pause with no data at all is the stall rule's (60 s), not this one's.
          {"/ok", "200 [200 OK] ok"},
      });
  const std::size_t before = server.requests().size();
  const std::string chain = outcome(client.get(server.url("/hop/1")));
  EXPECT_TRUE(chain.starts_with("error: Get \"" + server.url("/hop/"))) << chain;
  EXPECT_TRUE(chain.ends_with(
      "\": net/http: timeout awaiting response headers: download not finished within 3s"))
      << chain;
  const std::size_t hops = server.requests().size() - before;
  EXPECT_GE(hops, 4u);
  EXPECT_LE(hops, 6u);
}

TEST_F(HttpClient, ProxiesThatNeverAnswerAreTimedAsConnecting) {
  auto env = trustTestCa();
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  // A proxy that opens the tunnel to a server that never says a word.
  PyServer tunnel(dir_, "proxy", "servers.proxy",
                  {"--map", "far.invalid=127.0.0.1:" + p(silent.port())});
  ASSERT_NE(tunnel.port(), 0);
  const std::string quiet = "127.0.0.1:" + p(silent.port());
  struct Case {
    std::string httpProxy, httpsProxy, url, want;
  };
  const Case cases[] = {
      {"", "http://" + quiet, "https://far.invalid/x",
       "proxyconnect tcp: proxy " + quiet + " did not open the tunnel (CONNECT) within 1s"},
      {"", "socks5://" + quiet, "https://far.invalid/x",
       "socks connect: proxy " + quiet + " did not complete the SOCKS handshake within 1s"},
      {"socks5h://" + quiet, "", "http://far.invalid/x",
       "socks connect: proxy " + quiet + " did not complete the SOCKS handshake within 1s"},
      // Once the tunnel is open, the handshake is the server's and so is its limit.
      {"", "http://127.0.0.1:" + p(tunnel.port()), "https://far.invalid/x",
       "net/http: TLS handshake timeout"},
  };
  Limits limits;
  limits.connectSeconds = 1;
  limits.tlsSeconds = 1;
  for (const Case& c : cases) {
    EnvGuard proxies{{"HTTP_PROXY", c.httpProxy.empty() ? nullptr : c.httpProxy.c_str()},
                     {"HTTPS_PROXY", c.httpsProxy.empty() ? nullptr : c.httpsProxy.c_str()}};
    Client client(limits);
    EXPECT_EQ(outcome(client.get(c.url)), "error: Get \"" + c.url + "\": " + c.want)
        << c.httpProxy << c.httpsProxy;
  }
}

TEST_F(HttpClient, MalformedProxySettingsAreNamedAndNotUsed) {
  // Each is refused before anything is looked up or dialled; misread with "http://" in front,
  // they used to name a proxy host called "http", "ftp" or "user".
  const std::string target = "http://far.invalid/x";
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  };
  const std::string port = "3128";
  const Case cases[] = {
      {"HTTP_PROXY", "http://u:p@[::1",
       R"(invalid proxy address "http://u:***@[::1" in HTTP_PROXY: missing ']' in host)"},
      {"http_proxy", "http://127.0.0.1:abc",
       R"(invalid proxy address "http://127.0.0.1:abc" in http_proxy: invalid port ":abc" after host)"},
      {"HTTP_PROXY", "ftp://127.0.0.1:" + port,
       "invalid proxy address \"ftp://127.0.0.1:" + port +
           R"(" in HTTP_PROXY: unsupported proxy scheme "ftp")"},
      {"HTTP_PROXY", "http://user:pa/ss@127.0.0.1:" + port,
       "invalid proxy address \"http://user:***@127.0.0.1:" + port +
           "\" in HTTP_PROXY: net/url: invalid userinfo"},
      {"HTTP_PROXY", "http://user:p@ss/w@127.0.0.1:" + port,
       "invalid proxy address \"http://user:***@127.0.0.1:" + port +
           "\" in HTTP_PROXY: net/url: invalid userinfo"},
  };
  for (const Case& c : cases) {
    EnvGuard env{{c.name, c.value.c_str()}};
    Client client;
    EXPECT_EQ(outcome(client.get(target)), "error: Get \"" + target + "\": " + c.want) << c.value;
  }
}

TEST_F(HttpClient, InternationalHostNamesWhateverTheLocale) {
  auto origin = PyServer::origin(dir_, "origin", R"({"/ok": {"body": "idn"}})");
  ASSERT_NE(origin.port(), 0);
  PyServer proxy(dir_, "proxy", "servers.proxy",
                 {"--map", "xn--bcher-kva.test=127.0.0.1:" + p(origin.port())});
  ASSERT_NE(proxy.port(), 0);
  const std::string proxyUrl = "http://127.0.0.1:" + p(proxy.port());
  // This process runs in the "C" locale, under which libcurl would refuse the name.
  EnvGuard env{{"HTTP_PROXY", proxyUrl.c_str()}, {"LC_ALL", nullptr}, {"LANG", nullptr}};
  Client client;
  EXPECT_EQ(outcome(client.get("http://b\xc3\xbc"
                               "cher.test/ok")),
            "200 [200 OK] idn");
  EXPECT_EQ(outcome(client.get("http://B%C3%9C"
                               "CHER.test:8080/ok")),
            "200 [200 OK] idn");
  EXPECT_EQ(outcome(client.get("http://b\xff.test/ok")),
            R"(error: Get "http://b%FF.test/ok": invalid international host name "b\xff.test": )"
            "string encoding error");
  auto seen = proxy.waitForRequests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].field("request_line"), "GET http://xn--bcher-kva.test/ok HTTP/1.1");
  EXPECT_EQ(seen[1].field("request_line"), "GET http://xn--bcher-kva.test:8080/ok HTTP/1.1");
  EXPECT_EQ(origin.requestsFor("/ok")[0].header("Host"), "xn--bcher-kva.test");
}

}  // namespace
