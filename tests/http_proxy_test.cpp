#include "http/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "env_guard.h"

namespace {

using gvo::http::ProxySelector;

// The proxy as "scheme://user:password@host:port", "" for a direct connection.
std::string shown(const std::optional<gvo::http::Proxy>& p) {
  if (!p) return "";
  std::string out = p->scheme + "://";
  if (p->hasUser) out += p->username + (p->password.empty() ? "" : ":" + p->password) + "@";
  const bool ipv6 = p->host.find(':') != std::string::npos;
  return out + (ipv6 ? "[" + p->host + "]" : p->host) + ":" + p->port;
}

gvo::http::url::Url target(const std::string& text) {
  auto u = gvo::http::url::parse(text);
  EXPECT_TRUE(u.ok()) << text;
  return u.ok() ? *u : gvo::http::url::Url{};
}

TEST(Proxy, NoProxyRules) {
  struct Case {
    std::string noProxy;
    std::string host;
    std::string port;
    bool bypass;
  };
  const std::vector<Case> cases = {
      // Never proxied, whatever NO_PROXY says.
      {"", "localhost", "8080", true},
      {"", "127.0.0.1", "80", true},
      {"", "127.9.8.7", "80", true},
      {"", "::1", "443", true},
      {"", "::ffff:127.0.0.1", "80", true},
      {"", "example.com", "80", false},
      {"", "128.0.0.1", "80", false},
      // "*" anywhere in the list.
      {"*", "example.com", "80", true},
      {"a.com, * ,b.com", "z.org", "1", true},
      // A bare name: the host itself and its subdomains.
      {"foo.com", "foo.com", "80", true},
      {"foo.com", "bar.foo.com", "80", true},
      {"foo.com", "FOO.com", "80", true},
      {"foo.com", "barfoo.com", "80", false},
      {"foo.com", "foo.com.evil", "80", false},
      // A leading "." or "*." means subdomains only.
      {".foo.com", "foo.com", "80", false},
      {".foo.com", "x.foo.com", "80", true},
      {"*.foo.com", "foo.com", "80", false},
      {"*.foo.com", "a.b.foo.com", "80", true},
      // With a port only that port.
      {"foo.com:8080", "foo.com", "8080", true},
      {"foo.com:8080", "foo.com", "80", false},
      {".foo.com:443", "x.foo.com", "443", true},
      // Entries are trimmed and lower-cased; empty ones skipped.
      {" Foo.COM , ,bar.org", "foo.com", "80", true},
      {" Foo.COM , ,bar.org", "bar.org", "80", true},
      {",,", "bar.org", "80", false},
      // IP addresses, with or without a port.
      {"1.2.3.4", "1.2.3.4", "9", true},
      {"1.2.3.4", "1.2.3.5", "9", false},
      {"1.2.3.4:80", "1.2.3.4", "80", true},
      {"1.2.3.4:80", "1.2.3.4", "8080", false},
      {"2001:db8::1", "2001:db8::1", "80", true},
      {"[2001:db8::1]:443", "2001:db8::1", "443", true},
      {"[2001:db8::1]:443", "2001:db8::1", "80", false},
      {"2001:DB8::1", "2001:db8:0::1", "80", true},
      // CIDR ranges match hosts written as IP addresses.
      {"10.0.0.0/8", "10.1.2.3", "80", true},
      {"10.0.0.0/8", "11.0.0.1", "80", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", "80", true},
      {"10.1.2.3/8", "10.200.0.1", "80", true},
      {"192.168.1.0/25", "192.168.1.127", "80", true},
      {"192.168.1.0/25", "192.168.1.128", "80", false},
      {"0.0.0.0/0", "8.8.8.8", "80", true},
      {"0.0.0.0/0", "2001:db8::1", "80", false},
      {"2001:db8::/32", "2001:db8:ffff::1", "80", true},
      {"2001:db8::/32", "2001:db9::1", "80", false},
      {"10.0.0.0/8", "10.example", "80", false},
      // Malformed CIDR or IP entries are names, which no IP host ends with.
      {"10.0.0.0/33", "10.0.0.1", "80", false},
      {"01.2.3.4", "1.2.3.4", "80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("NO_PROXY=" + c.noProxy + " host=" + c.host + " port=" + c.port);
    ProxySelector s("http://proxy:3128", "http://proxy:3128", c.noProxy, false);
    EXPECT_EQ(s.bypasses(c.host, c.port), c.bypass);
  }
}

TEST(Proxy, Select) {
  struct Case {
    std::string httpProxy;
    std::string httpsProxy;
    std::string noProxy;
    bool cgi;
    std::string url;
    std::string expected;  // proxy URL, "" for direct
  };
  const std::vector<Case> cases = {
      {"http://proxy:3128", "", "", false, "http://example.com/a", "http://proxy:3128"},
      {"http://proxy:3128", "", "", false, "https://example.com/a", ""},
      {"", "https://sp:8443", "", false, "https://example.com/a", "https://sp:8443"},
      {"", "https://sp:8443", "", false, "http://example.com/a", ""},
      {"http://proxy:3128", "https://sp:8443", "", false, "ftp://example.com/a", ""},
      // A value without scheme is read as "http://" + value; the port is always spelled out.
      {"127.0.0.1:3128", "", "", false, "http://example.com/", "http://127.0.0.1:3128"},
      {"proxy.local:8080", "", "", false, "http://example.com/", "http://proxy.local:8080"},
      {"proxy.local", "", "", false, "http://example.com/", "http://proxy.local:80"},
      {"", "https://sp", "", false, "https://example.com/", "https://sp:443"},
      {"socks5://sp", "", "", false, "http://example.com/", "socks5://sp:1080"},
      {"http://[::1]:3128", "", "", false, "http://example.com/", "http://[::1]:3128"},
      // Credentials are decoded.
      {"http://user:p%40ss@proxy:3128", "", "", false, "http://example.com/",
       "http://user:p@ss@proxy:3128"},
      {"user:pw@proxy:3128", "", "", false, "http://example.com/", "http://user:pw@proxy:3128"},
      // Local targets and NO_PROXY, with the scheme's port when the URL names none.
      {"http://proxy:3128", "", "", false, "http://localhost:8080/", ""},
      {"http://proxy:3128", "", "", false, "http://127.0.0.1:8080/", ""},
      {"http://proxy:3128", "", "", false, "http://[::1]:8080/", ""},
      {"http://proxy:3128", "", "example.com:80", false, "http://example.com/", ""},
      {"http://proxy:3128", "", "example.com:80", false, "http://example.com:8080/",
       "http://proxy:3128"},
      {"", "http://proxy:3128", "example.com:80", false, "https://example.com/",
       "http://proxy:3128"},
      {"", "http://proxy:3128", "example.com:443", false, "https://example.com/", ""},
      {"http://proxy:3128", "", "10.0.0.0/8", false, "http://10.9.9.9:81/", ""},
      {"http://proxy:3128", "", "*", false, "http://example.com/", ""},
      // The CGI rule concerns http targets only.
      {"", "https://sp:8443", "", true, "https://example.com/", "https://sp:8443"},
      {"", "https://sp:8443", "", true, "http://example.com/", ""},
      // An unusable proxy setting does not matter for a target that bypasses it.
      {"http://proxy:3128/%zz", "", "", false, "http://localhost/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " via " + c.httpProxy + "|" + c.httpsProxy + " NO_PROXY=" + c.noProxy);
    ProxySelector s(c.httpProxy, c.httpsProxy, c.noProxy, c.cgi);
    auto got = s.select(target(c.url));
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(shown(*got), c.expected);
  }
}

TEST(Proxy, SelectErrors) {
  const std::string cgiRefusal = "refusing to use HTTP_PROXY value in CGI environment";
  struct Case {
    std::string httpProxy;
    std::string noProxy;
    bool cgi;
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://proxy:3128", "", true, "http://example.com/", cgiRefusal},
      // The refusal does not depend on NO_PROXY.
      {"http://proxy:3128", "", true, "http://localhost:8080/", cgiRefusal},
      {"http://proxy:3128", "example.com", true, "http://example.com/", cgiRefusal},
      {"http://proxy:3128/%zz", "", false, "http://example.com/",
       R"(invalid proxy address "http://proxy:3128/%zz" in HTTP_PROXY: invalid URL escape "%zz")"},
      {"http://", "", false, "http://example.com/",
       R"(invalid proxy address "http://" in HTTP_PROXY: missing host)"},
      {"http://user:secret@proxy:3128/%zz", "", false, "http://example.com/",
       R"(invalid proxy address "http://user:***@proxy:3128/%zz" in HTTP_PROXY: invalid URL escape "%zz")"},
      {"user:secret@proxy:3128/%zz", "", false, "http://example.com/",
       R"(invalid proxy address "user:***@proxy:3128/%zz" in HTTP_PROXY: invalid URL escape "%zz")"},
      {"user:secret@proxy\t", "", false, "http://example.com/",
       R"(invalid proxy address "user:***@proxy\t" in HTTP_PROXY: net/url: invalid control character in URL)"},
      // A value with a scheme stands as it is: never read as a host called "http" or "ftp".
      {"http://u:secret@[::1", "", false, "http://example.com/",
       R"(invalid proxy address "http://u:***@[::1" in HTTP_PROXY: missing ']' in host)"},
      {"http://proxy:abc", "", false, "http://example.com/",
       R"(invalid proxy address "http://proxy:abc" in HTTP_PROXY: invalid port ":abc" after host)"},
      {"ftp://proxy:3128", "", false, "http://example.com/",
       R"(invalid proxy address "ftp://proxy:3128" in HTTP_PROXY: unsupported proxy scheme "ftp")"},
      {"HTTP://u:secret@proxy:abc", "", false, "http://example.com/",
       R"(invalid proxy address "HTTP://u:***@proxy:abc" in HTTP_PROXY: invalid port ":abc" after host)"},
      // Passwords that hold "/" or "@" and "/" never become a host or a path.
      {"http://user:sec/ret@proxy:3128", "", false, "http://example.com/",
       R"(invalid proxy address "http://user:***@proxy:3128" in HTTP_PROXY: net/url: invalid userinfo)"},
      {"user:s@ecret/x@proxy:3128", "", false, "http://example.com/",
       R"(invalid proxy address "user:***@proxy:3128" in HTTP_PROXY: net/url: invalid userinfo)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " via " + c.httpProxy);
    ProxySelector s(c.httpProxy, "", c.noProxy, c.cgi);
    auto got = s.select(target(c.url));
    ASSERT_FALSE(got.ok()) << shown(*got);
    EXPECT_EQ(got.error().text.find("secret"), std::string::npos) << got.error().text;
    EXPECT_EQ(got.error().text, c.error);
  }
  // The message names the variable the value came from.
  ProxySelector lower("http://proxy:abc", "ftp://p", "", false, "http_proxy", "https_proxy");
  auto http = lower.select(target("http://example.com/"));
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(
      http.error().text,
      R"(invalid proxy address "http://proxy:abc" in http_proxy: invalid port ":abc" after host)");
  auto https = lower.select(target("https://example.com/"));
  ASSERT_FALSE(https.ok());
  EXPECT_EQ(https.error().text,
            R"(invalid proxy address "ftp://p" in https_proxy: unsupported proxy scheme "ftp")");
}

TEST(Proxy, FromEnvironment) {
  struct Var {
    const char* name;
    const char* value;
  };
  struct Case {
    const char* name;
    std::vector<Var> vars;
    std::string url;
    std::optional<std::string> expected;  // nullopt: an error is expected
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, "http://example.com/", ""},
      {"upper case first",
       {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}},
       "http://example.com/",
       "http://upper:1"},
      {"empty upper case falls back",
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:2"}},
       "http://example.com/",
       "http://lower:2"},
      {"lower case alone",
       {{"https_proxy", "http://lower:3"}},
       "https://example.com/",
       "http://lower:3"},
      {"https proxy upper case",
       {{"HTTPS_PROXY", "http://upper:4"}, {"https_proxy", "http://lower:3"}},
       "https://example.com/",
       "http://upper:4"},
      {"NO_PROXY before no_proxy",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}, {"no_proxy", "other.org"}},
       "http://other.org/",
       "http://p:1"},
      {"no_proxy when NO_PROXY empty",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ""}, {"no_proxy", "other.org"}},
       "http://other.org/",
       ""},
      {"CGI",
       {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
       "http://example.com/",
       std::nullopt},
      {"empty REQUEST_METHOD is no CGI",
       {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", ""}},
       "http://example.com/",
       "http://p:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gvo::testing::EnvGuard guard{{"HTTP_PROXY", nullptr},    {"http_proxy", nullptr},
                                 {"HTTPS_PROXY", nullptr},   {"https_proxy", nullptr},
                                 {"NO_PROXY", nullptr},      {"no_proxy", nullptr},
                                 {"REQUEST_METHOD", nullptr}};
    for (const Var& v : c.vars) setenv(v.name, v.value, 1);
    auto got = ProxySelector::fromEnvironment().select(target(c.url));
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << got.error().text;
      EXPECT_EQ(shown(*got), *c.expected);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text, "refusing to use HTTP_PROXY value in CGI environment");
    }
  }
}

}  // namespace
