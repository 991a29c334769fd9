// Fuzz target: URL checking, resolution, serialisation, redaction and the escaping of names.
//
// Input: NUL-separated words; the first is parsed as a URL, the second is resolved against it,
// the third is a name put into a URL path, and the next four (scheme, user, password, rest) make
// the URL SCHEME://USER:PASSWORD@REST. What parses must serialise to a text that parses again and
// serialises to the same text, its redacted form must parse and redact back to itself, and
// nothing that goes on the wire or into a diagnostic may hold a raw control byte. A password
// must never show, whatever bytes it holds; a name must come back from the path as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "fuzz/fuzz_support.h"
#include "http/redact.h"
#include "http/url.h"
#include "http/url_syntax.h"

namespace {

using gvo::fuzz::check;
using gvo::fuzz::hasControlByte;

// text came out of toString(): it must read back to itself.
void checkStable(const std::string& text, std::string_view from) {
  const char* invariant = "a serialised URL parses back to the same serialisation";
  gvo::base::Expected<gvo::http::url::Url> again = gvo::http::url::parse(text);
  check(again.ok(), invariant, from, text);
  check(gvo::http::url::toString(*again) == text, invariant, text,
        gvo::http::url::toString(*again));
}

// shown came out of redacted(). Its "***" stands unescaped, so it is not a serialisation of its
// own parse; redacting that parse must give it back, though.
void checkRedactedStable(const std::string& shown, std::string_view from) {
  const char* invariant = "a redacted URL parses and redacts back to itself";
  gvo::base::Expected<gvo::http::url::Url> again = gvo::http::url::parse(shown);
  check(again.ok(), invariant, from, shown);
  check(gvo::http::url::redacted(*again) == shown, invariant, shown,
        gvo::http::url::redacted(*again));
}

// Three kinds of URL don't survive serialisation and parsing, by design of the escaping and
// redaction rules, and are left out of the round trips:
// - a URL with no authority (no host, no user, and no scheme or the "scheme:/path" form) whose
//   path starts with "//" (for example "////x", "=" resolved against ".//", or "v:/.//" after
//   dot removal) is written as that path, which then reads as an authority;
// - an IPv6 zone ("[fe80::1%25eth0]") is written with the host's escaping, which encodes
//   non-ASCII bytes that the zone's parse then refuses in encoded form;
// - a URL without userinfo that the text rule reads as holding a password ("x:" resolved
//   against "http://user:/", giving "http://user:/x@host/"), which the parse refuses so that the
//   password can't travel in a path.
bool leftOutOfRoundTrip(const gvo::http::url::Url& u, const std::string& text) {
  const bool noAuthority =
      u.opaque.empty() && u.host.empty() && !u.hasUser && (u.scheme.empty() || u.omitHost);
  const std::string_view afterScheme =
      std::string_view(text).substr(u.scheme.empty() ? 0 : u.scheme.size() + 1);
  if (noAuthority && afterScheme.starts_with("//")) return true;
  if (!u.hasUser && gvo::http::findPassword(text)) return true;
  return u.host.find('%') != std::string::npos;
}

void checkUrl(const gvo::http::url::Url& u, std::string_view from) {
  const std::string text = gvo::http::url::toString(u);
  check(!hasControlByte(text), "a serialised URL holds no raw control byte", from, text);
  const bool roundTrips = !leftOutOfRoundTrip(u, text);
  if (roundTrips) checkStable(text, from);

  const std::string shown = gvo::http::url::redacted(u);
  check(!hasControlByte(shown), "a redacted URL holds no raw control byte", from, shown);
  // An "@" after the host makes the text rule hide up to it, host and path included (and a
  // URL whose host reads like "user:" may look like one with a password): a text to show, which
  // need not parse.
  const std::size_t authority = text.find("//");
  const bool atAfterHost =
      authority != std::string::npos &&
      text.find('@', text.find_first_of("/?#", authority + 2)) != std::string::npos;
  const bool hidesMore = u.hasPassword ? atAfterHost : shown != text;
  if (roundTrips && !hidesMore) checkRedactedStable(shown, from);
  check(gvo::http::redactText(shown) == shown, "a redacted URL is redacted already", from, shown);
  if (u.hasPassword) {
    check(shown.find(":***@") != std::string::npos, "a redacted URL shows its password as ***",
          from, shown);
  } else {
    check(shown == gvo::http::redactText(text), "a URL without password is redacted as its text is",
          from, shown);
  }

  const std::string wire = gvo::http::url::requestUrl(u);
  check(!hasControlByte(wire), "a request URL holds no raw control byte", from, wire);
  check(wire.find('#') == std::string::npos, "a request URL carries no fragment", from, wire);

  (void)gvo::http::url::hostname(u);
  (void)gvo::http::url::port(u);
}

// The raw text of a URL that parsed with a password: the text rule must hide at least what the
// parse took for the password, from the ":" after the user name up to an "@" no earlier than
// the one that ended the userinfo.
void checkParsedPasswordHidden(std::string_view text) {
  const std::size_t start = text.starts_with("//") ? 2 : text.find("://");
  if (start == std::string_view::npos) return;  // "scheme:" without "//": no authority
  const std::size_t authorityStart = text.starts_with("//") ? 2 : start + 3;
  std::string_view authority = text.substr(authorityStart);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return;
  const std::string shown = gvo::http::redactText(text);
  const std::string head = std::string(text.substr(0, authorityStart + colon + 1)) + "***";
  check(shown.starts_with(head), "a parsed password reads ***", text, shown);
  const std::string_view tail = std::string_view(shown).substr(head.size());
  const std::size_t kept = text.size() - tail.size();
  check(text.ends_with(tail) && tail.starts_with("@") && kept >= authorityStart + at,
        "the text rule hides all of a parsed password", text, shown);
}

// The URL SCHEME://USER:PASSWORD@REST, the user without ":", "/", "?", "#", "@" or brackets and
// REST without "@": whatever bytes the password holds, the text rule must show the URL as
// SCHEME://USER:***@REST. One reading wins over the password: when the text up to the first "/",
// "?" or "#" is USER:DIGITS, that is a host and a port, as a URL parser reads it.
void checkAnyPasswordHidden(const std::vector<std::string>& w) {
  const std::string& scheme = w[3];
  const std::string& user = w[4];
  const std::string& password = w[5];
  const std::string& rest = w[6];
  for (char c : scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return;
  }
  if (user.find_first_of(":/?#@[]") != std::string::npos) return;
  if (rest.find('@') != std::string::npos) return;
  const std::string text = scheme + "://" + user + ":" + password + "@" + rest;
  const std::string shown = gvo::http::redactText(text);

  const std::string_view lead = std::string_view(password).substr(0, password.find_first_of("/?#"));
  const bool readsAsPort = lead.size() < password.size() && !lead.empty() &&
                           lead.find_first_not_of("0123456789") == std::string_view::npos;
  if (readsAsPort) {
    check(shown == text, "USER:DIGITS/... reads as host and port", text, shown);
    return;
  }
  const std::string expected = scheme + "://" + user + ":***@" + rest;
  check(shown == expected, "a password never shows, whatever it holds", text, shown);

  // Nor in what the parser makes of the text: its error, or the URL as messages show it. A
  // password that also stands elsewhere in the text can't be told apart there.
  if (password.size() < 4 || password.find('*') != std::string::npos ||
      expected.find(password) != std::string::npos) {
    return;
  }
  gvo::base::Expected<gvo::http::url::Url> u = gvo::http::url::parse(text);
  if (u) {
    // Shown, the URL must read the same as with "***" for its password, when both are read
    // alike (a password with "/", "?" or "#" is read in part as host and path).
    const std::string said = gvo::http::url::redacted(*u);
    gvo::base::Expected<gvo::http::url::Url> stars = gvo::http::url::parse(expected);
    if (stars && password.find_first_of("/?#") == std::string::npos) {
      check(said == gvo::http::url::redacted(*stars),
            "a parsed URL shows the same whatever its password", text, said);
    } else {
      check(said.find(password) == std::string::npos, "a parsed URL never shows its password", text,
            said);
    }
  } else {
    // The texts an error quotes, escaped as it quotes them.
    const std::string escaped = gvo::fuzz::escapedPassword(password, expected);
    if (escaped.empty()) return;
    check(!gvo::fuzz::quotedPartsHold(u.error().text, escaped),
          "a parse error never shows a password", text, u.error().text);
  }
}

// A name escaped for a URL path must come back from that path as exactly the name: no query,
// no fragment, no escape decoded into another byte.
void checkNameInPath(const std::string& name) {
  const std::string escaped = gvo::http::url::escapeNameInPath(name);
  gvo::base::Expected<std::string> back =
      gvo::http::url::unescape(escaped, gvo::http::url::Part::Path);
  check(back.ok() && *back == name, "an escaped name decodes to itself", name, escaped);
  if (hasControlByte(name)) return;  // a URL can't hold those; the parse refuses it
  gvo::base::Expected<gvo::http::url::Url> u = gvo::http::url::parse("http://h/ov/" + escaped);
  check(u.ok(), "a URL with an escaped name parses", name, escaped);
  check(u->path == "/ov/" + name && u->rawQuery.empty() && !u->forceQuery && u->fragment.empty(),
        "a URL with an escaped name has that name as its path", name, escaped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = gvo::fuzz::splitOnNul(data, size);
  if (words.size() > 2) checkNameInPath(words[2]);
  if (words.size() > 6) checkAnyPasswordHidden(words);
  const std::string& text = words[0];

  gvo::base::Expected<gvo::http::url::Url> u = gvo::http::url::parse(text);
  if (!u) {
    check(!u.error().text.empty(), "a parse error has a message", text);
    return 0;
  }
  if (u->hasPassword) checkParsedPasswordHidden(text);
  checkUrl(*u, text);

  if (words.size() > 1) {
    gvo::base::Expected<gvo::http::url::Url> r = gvo::http::url::resolve(*u, words[1]);
    if (r) checkUrl(*r, words[1]);
  }
  return 0;
}
