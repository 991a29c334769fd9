// The download client: what a hostile server or a broken setting can do.

#include "tests/http_client_fixture.h"

namespace {

using namespace gvo::testing;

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
