// The download client: connections, certificates, HTTP/2, proxies and credentials.

#include "tests/http_client_fixture.h"

namespace {

using namespace gvo::testing;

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

TEST_F(HttpClient, ATlsProxyIsCheckedAgainstTheRoots) {
  auto trust = trustTestCa();
  auto origin = PyServer::origin(dir_, "origin", R"({"/ok": {"body": "via tls"}})");
  ASSERT_NE(origin.port(), 0);
  // Not a loopback name, which would never go through a proxy; the proxy knows where it is.
  const std::string target = "http://origin.localhost:" + p(origin.port()) + "/ok";
  struct Case {
    std::string name, cert, key, want;
  };
  const std::vector<Case> cases = {
      {"trusted", certs().serverCert, certs().serverKey, "200 [200 OK] via tls"},
      {"untrusted", certs().untrustedCert, certs().untrustedKey, "error: Get \"" + target + "\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PyServer proxy(dir_, c.name, "servers.proxy",
                   {"--cert", c.cert, "--key", c.key, "--map",
                    "origin.localhost=127.0.0.1:" + p(origin.port())},
                   true);
    ASSERT_NE(proxy.port(), 0);
    const std::string proxyUrl = "https://127.0.0.1:" + p(proxy.port());
    EnvGuard env{{"HTTP_PROXY", proxyUrl.c_str()}};
    Client client;
    const std::string got = outcome(client.get(target));
    EXPECT_TRUE(got.starts_with(c.want)) << got;
    const bool through = c.want.starts_with("200");
    EXPECT_EQ(proxy.waitForRequests(through ? 1 : 0).size(), through ? 1u : 0u) << got;
  }
}

}  // namespace
