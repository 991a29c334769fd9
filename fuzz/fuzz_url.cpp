// Fuzz target: URL checking, resolution and serialisation.
//
// Input: NUL-separated words; the first is parsed as a URL, the second is resolved against it.
// What parses must serialise to a text that parses again and serialises to the same text, its
// redacted form must parse and redact back to itself, and nothing that goes on the wire or into a
// diagnostic may hold a raw control byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "http/redact.h"
#include "http/url.h"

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

// Two kinds of URL don't survive serialisation and parsing, by design of the escaping rules,
// and are left out of the round trips:
// - a URL with no authority (no host, no user, and no scheme or the "scheme:/path" form) whose
//   path starts with "//" (for example "////x", "=" resolved against ".//", or "v:/.//" after
//   dot removal) is written as that path, which then reads as an authority;
// - an IPv6 zone ("[fe80::1%25eth0]") is written with the host's escaping, which encodes
//   non-ASCII bytes that the zone's parse then refuses in encoded form.
bool leftOutOfRoundTrip(const gvo::http::url::Url& u, const std::string& text) {
  const bool noAuthority =
      u.opaque.empty() && u.host.empty() && !u.hasUser && (u.scheme.empty() || u.omitHost);
  const std::string_view afterScheme =
      std::string_view(text).substr(u.scheme.empty() ? 0 : u.scheme.size() + 1);
  if (noAuthority && afterScheme.starts_with("//")) return true;
  return u.host.find('%') != std::string::npos;
}

void checkUrl(const gvo::http::url::Url& u, std::string_view from) {
  const std::string text = gvo::http::url::toString(u);
  check(!hasControlByte(text), "a serialised URL holds no raw control byte", from, text);
  const bool roundTrips = !leftOutOfRoundTrip(u, text);
  if (roundTrips) checkStable(text, from);

  const std::string shown = gvo::http::url::redacted(u);
  check(!hasControlByte(shown), "a redacted URL holds no raw control byte", from, shown);
  if (roundTrips) checkRedactedStable(shown, from);
  if (u.hasPassword) {
    check(shown.find(":***@") != std::string::npos, "a redacted URL shows its password as ***",
          from, shown);
  } else {
    check(shown == text, "a URL without password is redacted to itself", from, shown);
  }

  const std::string wire = gvo::http::url::requestUrl(u);
  check(!hasControlByte(wire), "a request URL holds no raw control byte", from, wire);
  check(wire.find('#') == std::string::npos, "a request URL carries no fragment", from, wire);

  (void)gvo::http::url::hostname(u);
  (void)gvo::http::url::port(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = gvo::fuzz::splitOnNul(data, size);
  const std::string& text = words[0];

  const std::string redactedText = gvo::http::redactText(text);
  gvo::base::Expected<gvo::http::url::Url> u = gvo::http::url::parse(text);
  if (!u) {
    check(!u.error().text.empty(), "a parse error has a message", text);
    return 0;
  }
  checkUrl(*u, text);

  if (words.size() > 1) {
    gvo::base::Expected<gvo::http::url::Url> r = gvo::http::url::resolve(*u, words[1]);
    if (r) checkUrl(*r, words[1]);
  }
  return 0;
}
