#include "http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/redact.h"
#include "http/url_syntax.h"

namespace {

using gvo::http::url::Url;

Url mustParse(const std::string& text) {
  auto u = gvo::http::url::parse(text);
  EXPECT_TRUE(u.ok()) << text << ": " << (u.ok() ? "" : u.error().text);
  return u.ok() ? *u : Url{};
}

struct FieldCase {
  std::string input;
  std::string scheme;
  std::string host;
  std::string path;
  std::string rawPath;
  std::string rawQuery;
  bool forceQuery;
  std::string fragment;
  std::string serialised;
};

TEST(UrlParse, SplitsIntoFieldsAndSerialisesBack) {
  const std::vector<FieldCase> cases = {
      {"HTTP://Example.com/a/b", "http", "Example.com", "/a/b", "", "", false, "",
       "http://Example.com/a/b"},
      // The raw form is kept but, needing escapes itself, not used for output.
      {"http://example.com/a b", "http", "example.com", "/a b", "/a b", "", false, "",
       "http://example.com/a%20b"},
      {"http://h/caf\xc3\xa9", "http", "h", "/caf\xc3\xa9", "/caf\xc3\xa9", "", false, "",
       "http://h/caf%C3%A9"},
      // An escape the default encoding would not produce is kept as written.
      {"http://h/a%2Fb", "http", "h", "/a/b", "/a%2Fb", "", false, "", "http://h/a%2Fb"},
      {"http://h/%41", "http", "h", "/A", "/%41", "", false, "", "http://h/%41"},
      {"http://h/a!b", "http", "h", "/a!b", "/a!b", "", false, "", "http://h/a!b"},
      {"http://h/p?q=1&r=a b", "http", "h", "/p", "", "q=1&r=a b", false, "",
       "http://h/p?q=1&r=a b"},
      {"http://h/p?", "http", "h", "/p", "", "", true, "", "http://h/p?"},
      {"http://h/a?b#c?d", "http", "h", "/a", "", "b", false, "c?d", "http://h/a?b#c?d"},
      {"http://h/p#frag ment", "http", "h", "/p", "", "", false, "frag ment",
       "http://h/p#frag%20ment"},
      {"http://h/p#%41", "http", "h", "/p", "", "", false, "A", "http://h/p#%41"},
      {"http://h/p#", "http", "h", "/p", "", "", false, "", "http://h/p"},
      {"http://h/./a/../b", "http", "h", "/./a/../b", "", "", false, "", "http://h/./a/../b"},
      {"http://h", "http", "h", "", "", "", false, "", "http://h"},
      {"http://[::1]:8080/x", "http", "[::1]:8080", "/x", "", "", false, "", "http://[::1]:8080/x"},
      {"http://[fe80::1%25en0]:8080/", "http", "[fe80::1%en0]:8080", "/", "", "", false, "",
       "http://[fe80::1%25en0]:8080/"},
      {"http://%C3%A9.example/", "http", "\xc3\xa9.example", "/", "", "", false, "",
       "http://%C3%A9.example/"},
      {"http:/x/y", "http", "", "/x/y", "", "", false, "", "http:/x/y"},
      {"http:///x", "http", "", "/x", "", "", false, "", "http:///x"},
      {"//h/x", "", "h", "/x", "", "", false, "", "//h/x"},
      {"/rel/path", "", "", "/rel/path", "", "", false, "", "/rel/path"},
      {"a/b:c", "", "", "a/b:c", "", "", false, "", "a/b:c"},
      {"", "", "", "", "", "", false, "", ""},
      {"*", "", "", "*", "", "", false, "", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Url u = mustParse(c.input);
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.rawPath, c.rawPath);
    EXPECT_EQ(u.rawQuery, c.rawQuery);
    EXPECT_EQ(u.forceQuery, c.forceQuery);
    EXPECT_EQ(u.fragment, c.fragment);
    EXPECT_TRUE(u.opaque.empty());
    EXPECT_EQ(gvo::http::url::toString(u), c.serialised);
  }
}

TEST(UrlParse, OpaqueAfterScheme) {
  Url u = mustParse("mailto:someone@example.com?subject=x");
  EXPECT_EQ(u.scheme, "mailto");
  EXPECT_EQ(u.opaque, "someone@example.com");
  EXPECT_EQ(u.rawQuery, "subject=x");
  EXPECT_EQ(gvo::http::url::toString(u), "mailto:someone@example.com?subject=x");
}

TEST(UrlParse, Userinfo) {
  struct Case {
    std::string input;
    bool hasUser;
    std::string username;
    bool hasPassword;
    std::string password;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"http://user:secret@h/", true, "user", true, "secret", "h"},
      {"http://user@h/", true, "user", false, "", "h"},
      {"http://@h/", true, "", false, "", "h"},
      {"http://user:@h/", true, "user", true, "", "h"},
      {"http://us%40er:p%3Ass@h:1/", true, "us@er", true, "p:ss", "h:1"},
      {"http://a:b@c@h/", true, "a", true, "b@c", "h"},
      {"http://h/", false, "", false, "", "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Url u = mustParse(c.input);
    EXPECT_EQ(u.hasUser, c.hasUser);
    EXPECT_EQ(u.username, c.username);
    EXPECT_EQ(u.hasPassword, c.hasPassword);
    EXPECT_EQ(u.password, c.password);
    EXPECT_EQ(u.host, c.host);
  }
}

TEST(UrlParse, ErrorsCarryTheWholeLine) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/a%2", R"(parse "http://h/a%2": invalid URL escape "%2")"},
      {"http://h/a%", R"(parse "http://h/a%": invalid URL escape "%")"},
      {"http://h/%zzz", R"(parse "http://h/%zzz": invalid URL escape "%zz")"},
      // An error before the "#" quotes the text without its fragment, one after it the whole.
      {"http://h/x%zz#frag", R"(parse "http://h/x%zz": invalid URL escape "%zz")"},
      {"http://h/x#%zz", R"(parse "http://h/x#%zz": invalid URL escape "%zz")"},
      {"http://h:x/", R"(parse "http://h:x/": invalid port ":x" after host)"},
      {"http://h:8x/", R"(parse "http://h:8x/": invalid port ":8x" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
      {"http://u ser@h/", R"(parse "http://u ser@h/": net/url: invalid userinfo)"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"ht tp://h/", R"(parse "ht tp://h/": first path segment in URL cannot contain colon)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = gvo::http::url::parse(c.input);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().text, c.error);
  }
}

TEST(UrlParse, ControlBytesAreRejected) {
  struct Case {
    std::string input;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"http://h/a\tb", R"("http://h/a\tb")"},
      {"http://h/a\nb", R"("http://h/a\nb")"},
      {"http://h/\x7f", R"("http://h/\x7f")"},
      {"http://h\x01/", R"("http://h\x01/")"},
      {std::string("http://h/\0", 10), R"("http://h/\x00")"},
      {"\x1f", R"("\x1f")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    auto u = gvo::http::url::parse(c.input);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().text, "parse " + c.quoted + ": net/url: invalid control character in URL");
  }
}

TEST(UrlParse, PasswordNeverInErrors) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://user:secret@h:x/", R"(parse "http://user:***@h:x/": invalid port ":x" after host)"},
      {"http://user:secret@h/%zz", R"(parse "http://user:***@h/%zz": invalid URL escape "%zz")"},
      {"http://user:secret@h/#%zz", R"(parse "http://user:***@h/#%zz": invalid URL escape "%zz")"},
      {"http://user:sec%zzret@h/", R"(parse "http://user:***@h/": net/url: invalid userinfo)"},
      {"http://user:sec ret@h/", R"(parse "http://user:***@h/": net/url: invalid userinfo)"},
      // A password with "/", "?" or "#" reads as a host with a bad port, or as a path, whose
      // cause would quote a piece of it; and one after "#" is shown with the fragment.
      {"https://user:sec/ret@host/ov",
       R"(parse "https://user:***@host/ov": net/url: invalid userinfo)"},
      {"https://user:sec?ret@host/ov",
       R"(parse "https://user:***@host/ov": net/url: invalid userinfo)"},
      {"https://user:sec#ret@host/ov",
       R"(parse "https://user:***@host/ov": net/url: invalid userinfo)"},
      {"https://user:sec/%zzret@host/ov",
       R"(parse "https://user:***@host/ov": net/url: invalid userinfo)"},
      {"https://user:s e/c@host/ov",
       R"(parse "https://user:***@host/ov": net/url: invalid userinfo)"},
      // Read strictly this one would be the host "user" and a path holding the password.
      {"https://user:/secret@host/ov",
       R"(parse "https://user:***@host/ov": net/url: invalid userinfo)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = gvo::http::url::parse(c.input);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().text, c.error);
    EXPECT_EQ(u.error().text.find("sec"), std::string::npos);
  }
  auto ctl = gvo::http::url::parse("http://user:secret@h/\t");
  ASSERT_FALSE(ctl.ok());
  EXPECT_EQ(ctl.error().text,
            R"(parse "http://user:***@h/\t": net/url: invalid control character in URL)");

  // The bare cause, for callers that show the text in their own words.
  auto bare = gvo::http::url::parseBare("https://user:sec/ret@host:x/");
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().text, "net/url: invalid userinfo");
  auto port = gvo::http::url::parseBare("http://h:x/");
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error().text, R"(invalid port ":x" after host)");
}

TEST(UrlResolve, ReferencesAgainstBase) {
  // Mostly the examples of RFC 3986, section 5.4.
  const Url base = mustParse("http://a/b/c/d;p?q");
  struct Case {
    std::string ref;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"//g/x/../y", "http://g/y"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g h", "http://a/b/c/g%20h"},
      {"https://other:8443/x/../y?z", "https://other:8443/y?z"},
      {"HTTPS://Other/", "https://Other/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto r = gvo::http::url::resolve(base, c.ref);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(gvo::http::url::toString(*r), c.expected);
  }
}

TEST(UrlResolve, UserinfoAndFragmentOfBase) {
  const Url base = mustParse("http://u:pw@h/a/b#top");
  struct Case {
    std::string ref;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"c", "http://u:pw@h/a/c"},      {"", "http://u:pw@h/a/b#top"},
      {"?x", "http://u:pw@h/a/b?x"},   {"#other", "http://u:pw@h/a/b#other"},
      {"//other/x", "http://other/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto r = gvo::http::url::resolve(base, c.ref);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(gvo::http::url::toString(*r), c.expected);
  }
}

TEST(UrlResolve, BadReferenceFailsLikeParse) {
  const Url base = mustParse("http://h/a");
  auto r = gvo::http::url::resolve(base, "/x%zz");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, R"(parse "/x%zz": invalid URL escape "%zz")");
  auto colon = gvo::http::url::resolve(base, "a:b");
  ASSERT_TRUE(colon.ok());  // a scheme, not a relative path
  EXPECT_EQ(gvo::http::url::toString(*colon), "a:b");
}

TEST(UrlString, BuiltUrls) {
  Url colonFirst;
  colonFirst.path = "a:b/c";
  EXPECT_EQ(gvo::http::url::toString(colonFirst), "./a:b/c");

  Url noSlash;
  noSlash.scheme = "http";
  noSlash.host = "h";
  noSlash.path = "x y";
  EXPECT_EQ(gvo::http::url::toString(noSlash), "http://h/x%20y");

  Url escapes;
  escapes.scheme = "http";
  escapes.host = "h";
  escapes.path = "/a?b#c%d";
  escapes.fragment = "f g";
  EXPECT_EQ(gvo::http::url::toString(escapes), "http://h/a%3Fb%23c%25d#f%20g");
}

TEST(UrlString, RedactedHidesOnlyThePassword) {
  struct Case {
    std::string input;
    std::string plain;
    std::string redacted;
  };
  const std::vector<Case> cases = {
      {"http://user:secret@h/p", "http://user:secret@h/p", "http://user:***@h/p"},
      {"http://user:@h/p", "http://user:@h/p", "http://user:***@h/p"},
      {"http://user@h/p", "http://user@h/p", "http://user@h/p"},
      {"http://us%40er:p%3A@h/", "http://us%40er:p%3A@h/", "http://us%40er:***@h/"},
      {"http://h/p", "http://h/p", "http://h/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Url u = mustParse(c.input);
    EXPECT_EQ(gvo::http::url::toString(u), c.plain);
    EXPECT_EQ(gvo::http::url::redacted(u), c.redacted);
  }
}

TEST(UrlString, RedactText) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://user:secret@h/p", "http://user:***@h/p"},
      {"http://a:b@c:d@h/", "http://a:***@h/"},
      {"http://user:secret@h:x%zz", "http://user:***@h:x%zz"},
      {"//user:secret@h/", "//user:***@h/"},
      {"ht tp://user:secret@h", "ht tp://user:***@h"},
      {"http://user:@h/", "http://user:***@h/"},
      // Whatever the password holds, up to the last "@".
      {"https://user:ab/cd@host/ov", "https://user:***@host/ov"},
      {"https://user:ab?cd@host/ov", "https://user:***@host/ov"},
      {"https://user:ab#cd@host/ov", "https://user:***@host/ov"},
      {"https://user:ab@cd@host/ov", "https://user:***@host/ov"},
      {"https://user:ab:cd@host/ov", "https://user:***@host/ov"},
      {"https://user:ab%cd@host/ov", "https://user:***@host/ov"},
      {"https://user:a b@host/ov", "https://user:***@host/ov"},
      {"https://user:/ab@host/ov", "https://user:***@host/ov"},
      {"https://user:p@ss/w@rd@host/ov", "https://user:***@host/ov"},
      {"https://user:a/b#c?d@e:f%g h@host:8443/ov?q#f", "https://user:***@host:8443/ov?q#f"},
      {"http://us er:pw@[::1]:80/", "http://us er:***@[::1]:80/"},
      {"http://u:p@[::1/x@y", "http://u:***@y"},
      // No password: no ":" in the user name, or a plain host:port before the first "/".
      {"http://user@h/", "http://user@h/"},
      {"http://h/p@x:y", "http://h/p@x:y"},
      {"http://h?u:p@x", "http://h?u:p@x"},
      {"http://h#u:p@x", "http://h#u:p@x"},
      {"http://127.0.0.1:8080/ov/a@b.yaml", "http://127.0.0.1:8080/ov/a@b.yaml"},
      {"http://[::1]:8080/ov/a@b.yaml", "http://[::1]:8080/ov/a@b.yaml"},
      {"http://user@h:80/a@b", "http://user@h:80/a@b"},
      {"http://h:8080", "http://h:8080"},
      {"user:secret@h", "user:secret@h"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(gvo::http::redactText(c.input), c.expected);
  }
}

TEST(UrlString, RedactedHidesUpToTheLastAt) {
  // Read strictly, "p@ss/word" is the password "p", the host "ss" and a path.
  Url u = mustParse("https://user:p@ss/w@host/ov");
  EXPECT_EQ(u.password, "p");
  EXPECT_EQ(gvo::http::url::redacted(u), "https://user:***@host/ov");
}

TEST(UrlSyntax, NamesInAPath) {
  struct Case {
    std::string name;
    std::string escaped;
    std::string path;  // the path a URL with it parses to
  };
  const std::vector<Case> cases = {
      {"x#y.yaml", "x%23y.yaml", "/ov/x#y.yaml"},
      {"x?y.yaml", "x%3Fy.yaml", "/ov/x?y.yaml"},
      {"%41.yaml", "%2541.yaml", "/ov/%41.yaml"},
      {"100%.yaml", "100%25.yaml", "/ov/100%.yaml"},
      {"a/b#c/../d.yaml", "a/b%23c/../d.yaml", "/ov/a/b#c/../d.yaml"},
      {"a b@c:d.yaml", "a b@c:d.yaml", "/ov/a b@c:d.yaml"},
      {"", "", "/ov/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gvo::http::url::escapeNameInPath(c.name), c.escaped);
    Url u = mustParse("http://h/ov/" + c.escaped);
    EXPECT_EQ(u.path, c.path);
    EXPECT_TRUE(u.rawQuery.empty());
    EXPECT_TRUE(u.fragment.empty());
  }
}

TEST(UrlString, RequestUrl) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://user:secret@h:8080/a b?q=1#frag", "http://h:8080/a%20b?q=1"},
      {"https://h", "https://h/"},
      {"http://h/a/../b/./c", "http://h/a/../b/./c"},
      {"http://h//x", "http://h//x"},
      {"http://h/a%2Fb", "http://h/a%2Fb"},
      {"http://h/p?", "http://h/p?"},
      {"http://[fe80::1%25en0]:80/", "http://[fe80::1%25en0]:80/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(gvo::http::url::requestUrl(mustParse(c.input)), c.expected);
  }
}

TEST(UrlString, HostnameAndPort) {
  struct Case {
    std::string input;
    std::string hostname;
    std::string port;
  };
  const std::vector<Case> cases = {
      {"http://h:80/", "h", "80"},  {"http://h/", "h", ""},
      {"http://h:/", "h", ""},      {"http://[::1]:443/", "::1", "443"},
      {"http://[::1]/", "::1", ""}, {"http://u:p@h:1/", "h", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Url u = mustParse(c.input);
    EXPECT_EQ(gvo::http::url::hostname(u), c.hostname);
    EXPECT_EQ(gvo::http::url::port(u), c.port);
  }
}

}  // namespace
