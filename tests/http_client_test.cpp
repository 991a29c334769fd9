// The download client: requests, replies, redirects, bodies and their limits.

#include "tests/http_client_fixture.h"

namespace {

using namespace gvo::testing;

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

}  // namespace
