// URL handling with the parsing rules and error texts of Go's net/url, the conventions our
// download diagnostics follow.
#include "platform/url.h"

#include <cstddef>
#include <utility>

#include "platform/quote.h"

namespace gvo::url {
namespace {

// Turns URL text into a Url, combines a reference with a base, and writes a Url back as plain,
// redacted or request text. parse() cuts off the fragment, and parseReference() then peels off
// scheme, query, authority and path in that order, so a delimiter inside a later part is not taken
// for an earlier one. Path and fragment are stored decoded, with the raw spelling beside them when
// the default escaping would not reproduce it, and the writers go back to that spelling. Helpers
// report a bare cause, to which parse() adds the quoted URL with its password masked.
constexpr std::size_t npos = std::string_view::npos;

// Which part of a URL a byte is escaped or validated for; each part allows its own set.
enum class Mode { Path, Host, Zone, UserPassword, Fragment };

// Spelled-out ranges keep the answer independent of the locale, so a byte from 0x80 up never
// counts as alphanumeric.
bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a digit that isHex() has accepted; any other character gives a meaningless value.
unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool oneOf(std::string_view set, unsigned char c) {
  return set.find(static_cast<char>(c)) != npos;
}

// Decides both what escape() writes as %XX and which raw ASCII unescape() refuses in a host or
// zone, so a change here moves both output and parsing. The tests run from the most general set to
// the mode-specific ones.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  // Hosts also carry ":port" and "[ipv6]"; "<", ">" and '"' stay because a host can't
  // percent-encode ASCII, so escaping them would only produce unparseable output.
  if ((mode == Mode::Host || mode == Mode::Zone) && oneOf("!$&'()*+,;=:[]<>\"", c)) return false;
  if (oneOf("-_.~", c)) return false;
  if (oneOf("$&+,/:;=?@", c)) {
    switch (mode) {
      case Mode::Path:
        // A raw "?" in a path would start the query when the output is parsed again.
        return c == '?';
      case Mode::UserPassword:
        // These four would end the username, the userinfo or the authority early if they stood raw
        // in a name or password.
        return c == '@' || c == '/' || c == '?' || c == ':';
      case Mode::Fragment:
        return false;
      default:
        return true;
    }
  }
  // What is left, such as a space, "%", control bytes and bytes from 0x80 up, is escaped. Escaping
  // "%" itself is what lets unescape() restore the text exactly.
  return !(mode == Mode::Fragment && oneOf("!()*", c));
}

std::string escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (shouldEscape(c, mode)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string escapeCause(std::string_view bad) {
  return "invalid URL escape " + quote(bad);
}

// Decodes %XX escapes; the error carries the bare cause, the caller adds the URL.
Expected<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // The length test must come first, since it keeps the two digit reads inside s. For "%4" at
      // the end, i + 2 equals the size, and the cause quotes the two characters that exist.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Error{escapeCause(s.substr(i, 3))};
      }
      std::string_view seq = s.substr(i, 3);
      // The first digit is the high half: "%2F" gives 2 << 4 | 15 = 47, which is "/".
      auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      // A host may only escape non-ASCII bytes, plus "%25" for the zone of an IPv6 literal;
      // a zone may escape what a host could hold unescaped.
      if (mode == Mode::Host && v < 0x80 && seq != "%25") return Error{escapeCause(seq)};
      if (mode == Mode::Zone && seq != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) {
        return Error{escapeCause(seq)};
      }
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode)) {
      return Error{"invalid character " + quote(s.substr(i, 1)) + " in host name"};
    }
    out += s[i];
    ++i;
  }
  return out;
}

// Whether s needs no further escaping to stand in the given part, so a raw form can be kept.
bool validEncoded(std::string_view s, Mode mode) {
  // "%" passes here without a look at the digits after it, so callers still run unescape() on the
  // text. "[" and "]" pass too, although escape() would encode them in a path.
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!oneOf("!$&'()*+,;=:@[]%", c) && shouldEscape(c, mode)) return false;
  }
  return true;
}

bool hasControlByte(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both views point into the text given to splitScheme(), which must outlive them.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

Expected<SchemeSplit> splitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (isLetter(c)) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error{"missing protocol scheme"};
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;
  }
  return SchemeSplit{{}, raw};
}

// Takes the port with its colon. A lone ":" is accepted as an empty port, and the digits are not
// checked against a range.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string portCause(std::string_view colonPort) {
  return "invalid port " + quote(colonPort) + " after host";
}

// Returns the decoded host with its brackets and port still attached; hostname() and port()
// separate them later.
Expected<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == npos) return Error{"missing ']' in host"};
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return Error{portCause(colonPort)};
    // "%25" starts the zone of a scoped address, which follows looser escaping rules.
    std::size_t zone = host.substr(0, close).find("%25");
    // Each piece is decoded under its own mode, and the zone piece includes its "%25". For
    // "[fe80::1%25en0]:80" the pieces become "[fe80::1", "%en0" and "]:80", joined as
    // "[fe80::1%en0]:80".
    if (zone != npos) {
      auto addr = unescape(host.substr(0, zone), Mode::Host);
      if (!addr) return addr;
      auto zoneId = unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!zoneId) return zoneId;
      auto tail = unescape(host.substr(close), Mode::Host);
      if (!tail) return tail;
      return *addr + *zoneId + *tail;
    }
  } else if (std::size_t colon = host.rfind(':'); colon != npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return Error{portCause(colonPort)};
  }
  return unescape(host, Mode::Host);
}

// Runs on the still-escaped text, which is why "%" is allowed; raw non-ASCII bytes and spaces are
// refused.
bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!isAlnum(c) && !oneOf("-._:~!$&'()*+,;=%@", c)) return false;
  }
  return true;
}

Status parseAuthority(std::string_view authority, Url& u) {
  // The last "@" separates the host, so a raw "@" in a password stays with the password:
  // "u:p@ss@h" has host "h".
  std::size_t at = authority.rfind('@');
  auto host = parseHost(at == npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  u.host = std::move(*host);
  if (at == npos) return std::nullopt;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return Error{"net/url: invalid userinfo"};
  // The first colon ends the username, so "u:a:b" has the password "a:b".
  std::size_t colon = userinfo.find(':');
  auto user = unescape(userinfo.substr(0, colon), Mode::UserPassword);
  if (!user) return user.error();
  u.hasUser = true;
  u.username = std::move(*user);
  if (colon != npos) {
    // The usual cause would quote the bad escape, which is a piece of the password.
    auto pass = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
    if (!pass) return Error{"net/url: invalid userinfo"};
    // Recorded apart from the text so that "u:@h", with an empty password, is written back
    // differently from "u@h".
    u.hasPassword = true;
    u.password = std::move(*pass);
  }
  return std::nullopt;
}

// Stores the decoded form of raw and, only when it differs from the default escaping of that
// form, raw itself, so that "%2F" and similar survive a round trip.
Status setEscaped(std::string_view raw, Mode mode, std::string& decoded, std::string& kept) {
  // raw must not be a view into decoded, because it is read again after decoded has been
  // overwritten.
  auto value = unescape(raw, mode);
  if (!value) return value.error();
  decoded = std::move(*value);
  // "/a%20b" decodes to "/a b" and escapes back to the same text, so nothing is kept. The clear
  // matters when a Url is reused, as in resolve(), where an older raw form may still be there.
  if (escape(decoded, mode) == raw) {
    kept.clear();
  } else {
    kept = std::string(raw);
  }
  return std::nullopt;
}

Status setPath(Url& u, std::string_view p) {
  return setEscaped(p, Mode::Path, u.path, u.rawPath);
}

Status setFragment(Url& u, std::string_view f) {
  return setEscaped(f, Mode::Fragment, u.fragment, u.rawFragment);
}

// Parses the part before any "#"; the error carries the bare cause.
Expected<Url> parseReference(std::string_view raw) {
  if (hasControlByte(raw)) return Error{"net/url: invalid control character in URL"};
  Url u;
  // Returning here leaves rawPath empty; escapedPath() has a matching case, as the default
  // escaping would write "%2A".
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto split = splitScheme(raw);
  if (!split) return split.error();
  for (char c : split->scheme) u.scheme += lower(c);
  std::string_view rest = split->rest;

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (std::size_t q = rest.find('?'); q != npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // A rootless path after a scheme, as in "mailto:x@y", is kept opaque.
      u.opaque = std::string(rest);
      return u;
    }
    // A colon there means a malformed scheme, as in "cache_object:foo/bar", not a path.
    if (rest.substr(0, rest.find('/')).find(':') != npos) {
      return Error{"first path segment in URL cannot contain colon"};
    }
  }

  bool netPath = rest.starts_with("//");
  if (netPath && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (std::size_t slash = authority.find('/'); slash != npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Status st = parseAuthority(authority, u)) return *st;
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omitHost = true;
  }
  if (Status st = setPath(u, rest)) return *st;
  return u;
}

std::string escapedFragment(const Url& u) {
  // The raw spelling is used just while it still decodes to the current fragment, so a caller that
  // changes fragment alone does not get stale text. escapedPath() applies the same rule to the
  // path.
  if (!u.rawFragment.empty() && validEncoded(u.rawFragment, Mode::Fragment)) {
    auto f = unescape(u.rawFragment, Mode::Fragment);
    if (f && *f == u.fragment) return u.rawFragment;
  }
  return escape(u.fragment, Mode::Fragment);
}

std::string escapedPath(const Url& u) {
  if (!u.rawPath.empty() && validEncoded(u.rawPath, Mode::Path)) {
    auto p = unescape(u.rawPath, Mode::Path);
    if (p && *p == u.path) return u.rawPath;
  }
  if (u.path == "*") return "*";
  return escape(u.path, Mode::Path);
}

// RFC 3986 5.2.4 on an escaped path: merges ref into base and removes dot segments, keeping a
// trailing "/" when the last segment was "." or "..".
std::string resolvePath(std::string_view base, std::string_view ref) {
  // The result is empty or starts with "/". For example, "/a/b/c" with "../d" first merges to
  // "/a/b/../d" and ends as "/a/d".
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    std::size_t slash = base.rfind('/');
    full = std::string(base.substr(0, slash == npos ? 0 : slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  // The empty segment before a leading "/" adds a second slash, so "/a" builds up as "//a" until
  // the last step drops one. A rootless "x", from a base without a path, becomes "/x" directly.
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  // The loop runs once more after the last slash, so the empty last segment of "/a/" is appended
  // and its slash survives.
  while (found) {
    std::size_t slash = remaining.find('/');
    found = slash != npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view{};
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::size_t last = dst.rfind('/');
      // Nothing is left to remove, so ".." at the root stays there: "/../b" gives "/b".
      if (last == 0) {
        dst.resize(1);
        first = true;
      } else {
        dst.resize(last);
      }
      continue;
    }
    if (!first) dst += '/';
    dst += elem;
    first = false;
  }
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// Masking hides the password but leaves the username readable.
std::string userinfo(const Url& u, bool redact) {
  std::string s = escape(u.username, Mode::UserPassword);
  if (u.hasPassword)
    s += ":" + (redact ? std::string("***") : escape(u.password, Mode::UserPassword));
  return s;
}

std::string serialise(const Url& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) {
    out += u.scheme;
    out += ':';
  }
  // An opaque part stands in for authority and path together, so neither is written beside it.
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (!u.scheme.empty() || !u.host.empty() || u.hasUser) {
      if (!(u.omitHost && u.host.empty() && !u.hasUser)) {
        if (!u.host.empty() || !u.path.empty() || u.hasUser) out += "//";
        if (u.hasUser) {
          out += userinfo(u, redact);
          out += '@';
        }
        out += escape(u.host, Mode::Host);
      }
    }
    std::string path = escapedPath(u);
    // Without this slash a rootless path would run into the host: "h" and "a" must give "h/a".
    if (!path.empty() && path[0] != '/' && !u.host.empty()) out += '/';
    // "./" keeps a first segment like "a:b" from reading as a scheme.
    if (out.empty() && path.substr(0, path.find('/')).find(':') != npos) out += "./";
    out += path;
  }
  if (u.forceQuery || !u.rawQuery.empty()) {
    out += '?';
    out += u.rawQuery;
  }
  if (!u.fragment.empty()) {
    out += '#';
    out += escapedFragment(u);
  }
  return out;
}

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// "[::1]:8080" gives "::1" and "8080". In "[::1]" the text after the last colon is "1]", which is
// no port, so the whole is kept and just the brackets go. The views point into hostPort.
HostPort splitHostPort(std::string_view hostPort) {
  HostPort hp{hostPort, {}};
  std::size_t colon = hostPort.rfind(':');
  if (colon != npos && validOptionalPort(hostPort.substr(colon))) {
    hp.host = hostPort.substr(0, colon);
    hp.port = hostPort.substr(colon + 1);
  }
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  return hp;
}

}  // namespace

Expected<Url> parse(std::string_view text) {
  std::size_t hash = text.find('#');
  std::string_view head = text.substr(0, hash);
  auto u = parseReference(head);
  // parseProxy() in platform/proxy.cpp matches this exact prefix to replace the quoted value, so
  // the two must change together.
  if (!u) return Error{"parse " + quote(redactText(head)) + ": " + u.error().text};
  // An empty fragment is dropped, so "a#" is written back as "a".
  if (hash == npos || hash + 1 == text.size()) return u;
  if (Status st = setFragment(*u, text.substr(hash + 1))) {
    return Error{"parse " + quote(redactText(text)) + ": " + st->text};
  }
  return u;
}

// Starts from a copy of the reference and fills in what it lacks from base. Since parse() does the
// first step, its errors quote the reference, not the base.
Expected<Url> resolve(const Url& base, std::string_view ref) {
  auto parsed = parse(ref);
  if (!parsed) return parsed;
  const Url& r = *parsed;
  Url u = r;
  if (r.scheme.empty()) u.scheme = base.scheme;
  // The paths below come from escapedPath(), so setPath() cannot fail on them.
  if (!r.scheme.empty() || !r.host.empty() || r.hasUser) {
    (void)setPath(u, resolvePath(escapedPath(r), ""));
    return u;
  }
  // Clears what must not accompany an opaque part, including the path and its raw spelling.
  auto dropAuthority = [&u] {
    u.hasUser = u.hasPassword = false;
    u.username.clear();
    u.password.clear();
    u.host.clear();
    u.path.clear();
    u.rawPath.clear();
  };
  if (!r.opaque.empty()) {
    dropAuthority();
    return u;
  }
  // An empty reference yields the base's query and fragment, and "#x" keeps the query but brings
  // its own fragment. A bare "?" counts as a query of its own, so the base's query is not
  // inherited.
  if (r.path.empty() && !r.forceQuery && r.rawQuery.empty()) {
    u.rawQuery = base.rawQuery;
    if (r.fragment.empty()) {
      u.fragment = base.fragment;
      u.rawFragment = base.rawFragment;
    }
  }
  // A reference such as "#x" can still apply to an opaque base: "mailto:a@b" becomes
  // "mailto:a@b#x".
  if (r.path.empty() && !base.opaque.empty()) {
    dropAuthority();
    u.opaque = base.opaque;
    return u;
  }
  // The reference has no authority at this point, so host and credentials are both taken from base
  // as one unit.
  u.host = base.host;
  u.hasUser = base.hasUser;
  u.username = base.username;
  u.hasPassword = base.hasPassword;
  u.password = base.password;
  (void)setPath(u, resolvePath(escapedPath(base), escapedPath(r)));
  return u;
}

// Includes the password in clear; text meant for display goes through redacted().
std::string toString(const Url& u) {
  return serialise(u, false);
}

std::string redacted(const Url& u) {
  return serialise(u, true);
}

std::string redactText(std::string_view text) {
  std::size_t start;
  if (text.starts_with("//")) {
    start = 2;
  } else if (std::size_t sep = text.find("://"); sep != npos) {
    start = sep + 3;
  } else {
    return std::string(text);
  }
  std::size_t end = text.find_first_of("/?#", start);
  std::string_view authority = text.substr(start, end == npos ? npos : end - start);
  // Last "@" and then first colon, the same choice as in parseAuthority(), so the masked span is
  // what the parser would read as the password.
  std::size_t at = authority.rfind('@');
  if (at == npos) return std::string(text);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "***";
  out += text.substr(start + at);
  return out;
}

std::string requestUrl(const Url& u) {
  // Expects a Url with a scheme. Credentials and fragment are left out of the result, so a caller
  // that needs the credentials has to pass them separately.
  std::string out = u.scheme + "://";
  // libcurl wants the host undecoded except for the "%" of an IPv6 zone; non-ASCII names stay
  // raw so that its IDN support can convert them.
  for (char c : u.host) {
    if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  std::string path = u.opaque.empty() ? escapedPath(u) : u.opaque;
  if (path.empty() || path[0] != '/') out += '/';
  out += path;
  if (u.forceQuery || !u.rawQuery.empty()) {
    out += '?';
    out += u.rawQuery;
  }
  return out;
}

// IPv6 literals come back without brackets; code that joins a port on again has to restore them,
// as joinHostPort() in platform/proxy.cpp does.
std::string hostname(const Url& u) {
  return std::string(splitHostPort(u.host).host);
}

// Empty when the URL names no port; the scheme's default is left to the caller.
std::string port(const Url& u) {
  return std::string(splitHostPort(u.host).port);
}

}  // namespace gvo::url
