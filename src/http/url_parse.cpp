#include "http/url.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "http/redact.h"
#include "http/url_syntax.h"

namespace gvo::http::url {
namespace {

constexpr std::size_t npos = std::string_view::npos;

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

base::Expected<SchemeSplit> splitScheme(std::string_view raw) {
  const std::size_t n = schemeLength(raw);
  if (n == raw.size() || raw[n] != ':') return SchemeSplit{{}, raw};
  if (n == 0) return base::Error{"missing protocol scheme"};
  return SchemeSplit{raw.substr(0, n), raw.substr(n + 1)};
}

std::string portCause(std::string_view colonPort) {
  return "invalid port " + base::quote(colonPort) + " after host";
}

base::Expected<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == npos) return base::Error{"missing ']' in host"};
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return base::Error{portCause(colonPort)};
    // "%25" starts the zone of a scoped address, which follows looser escaping rules.
    std::size_t zone = host.substr(0, close).find("%25");
    if (zone != npos) {
      auto addr = unescape(host.substr(0, zone), Part::Host);
      if (!addr) return addr;
      auto zoneId = unescape(host.substr(zone, close - zone), Part::Zone);
      if (!zoneId) return zoneId;
      auto tail = unescape(host.substr(close), Part::Host);
      if (!tail) return tail;
      return *addr + *zoneId + *tail;
    }
  } else if (std::size_t colon = host.rfind(':'); colon != npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return base::Error{portCause(colonPort)};
  }
  return unescape(host, Part::Host);
}

base::Status parseAuthority(std::string_view authority, Url& u) {
  std::size_t at = authority.rfind('@');
  auto host = parseHost(at == npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  u.host = std::move(*host);
  if (at == npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return base::Error{"net/url: invalid userinfo"};
  std::size_t colon = userinfo.find(':');
  auto user = unescape(userinfo.substr(0, colon), Part::UserPassword);
  if (!user) return user.error();
  u.hasUser = true;
  u.username = std::move(*user);
  if (colon != npos) {
    // The usual cause would quote the bad escape, which is a piece of the password.
    auto pass = unescape(userinfo.substr(colon + 1), Part::UserPassword);
    if (!pass) return base::Error{"net/url: invalid userinfo"};
    u.hasPassword = true;
    u.password = std::move(*pass);
  }
  return {};
}

// Stores the decoded form of raw and, only when it differs from the default escaping of that
// form, raw itself, so that "%2F" and similar survive a round trip.
base::Status setEscaped(std::string_view raw, Part part, std::string& decoded, std::string& kept) {
  auto value = unescape(raw, part);
  if (!value) return value.error();
  decoded = std::move(*value);
  if (escape(decoded, part) == raw) {
    kept.clear();
  } else {
    kept = std::string(raw);
  }
  return {};
}

base::Status setPath(Url& u, std::string_view p) {
  return setEscaped(p, Part::Path, u.path, u.rawPath);
}

base::Status setFragment(Url& u, std::string_view f) {
  return setEscaped(f, Part::Fragment, u.fragment, u.rawFragment);
}

// Parses the part before any "#"; the error carries the bare cause.
base::Expected<Url> parseReference(std::string_view raw) {
  if (hasControlByte(raw)) return base::Error{"net/url: invalid control character in URL"};
  Url u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto split = splitScheme(raw);
  if (!split) return split.error();
  u.scheme = base::asciiLower(split->scheme);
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
      return base::Error{"first path segment in URL cannot contain colon"};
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
    if (base::Status st = parseAuthority(authority, u); !st) return st.error();
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omitHost = true;
  }
  if (base::Status st = setPath(u, rest); !st) return st.error();
  return u;
}

std::string resolvePath(std::string_view base, std::string_view ref) {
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

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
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

// Parses text; a failure carries the bare cause, and shown receives the text the error quotes:
// the part before any "#" when the failure lies there, else all of it, the password hidden.
base::Expected<Url> parseText(std::string_view text, std::string& shown) {
  std::size_t hash = text.find('#');
  std::string_view head = text.substr(0, hash);
  const std::optional<PasswordSpan> password = findPassword(text);
  // A password holding "/", "?" or "#" runs past the point where the parse ends the authority,
  // and the parse then reads a piece of it as host, port or path, which its cause would quote.
  const bool overrun = password && runsPastAuthority(text, *password);
  auto fail = [&](std::string_view part, std::string cause) {
    shown = redactText(password && password->end >= part.size() ? text : part);
    return base::Error{overrun ? std::string("net/url: invalid userinfo") : std::move(cause)};
  };
  auto u = parseReference(head);
  if (!u) return fail(head, u.error().text);
  // Read strictly, "http://user:/pw@host" is the host "user" and a path; the text rule sees a
  // password, which the request would carry into a path and the messages would show.
  if (overrun && !u->hasUser) return fail(text, "");
  if (hash == npos || hash + 1 == text.size()) return u;
  if (base::Status st = setFragment(*u, text.substr(hash + 1)); !st) {
    return fail(text, st.error().text);
  }
  return u;
}

}  // namespace

base::Expected<Url> parse(std::string_view text) {
  std::string shown;
  auto u = parseText(text, shown);
  if (!u) return base::Error{"parse " + base::quote(shown) + ": " + u.error().text};
  return u;
}

base::Expected<Url> parseBare(std::string_view text) {
  std::string shown;
  return parseText(text, shown);
}

base::Expected<Url> resolve(const Url& base, std::string_view ref) {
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
  if (r.path.empty() && !r.forceQuery && r.rawQuery.empty()) {
    u.rawQuery = base.rawQuery;
    if (r.fragment.empty()) {
      u.fragment = base.fragment;
      u.rawFragment = base.rawFragment;
    }
  }
  if (r.path.empty() && !base.opaque.empty()) {
    dropAuthority();
    u.opaque = base.opaque;
    return u;
  }
  u.host = base.host;
  u.hasUser = base.hasUser;
  u.username = base.username;
  u.hasPassword = base.hasPassword;
  u.password = base.password;
  (void)setPath(u, resolvePath(escapedPath(base), escapedPath(r)));
  return u;
}

}  // namespace gvo::http::url
