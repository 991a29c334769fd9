#include "http/url.h"

#include <cstddef>
#include <string_view>

#include "base/text.h"
#include "http/redact.h"
#include "http/url_syntax.h"

namespace gvo::http::url {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string escapedFragment(const Url& u) {
  if (!u.rawFragment.empty() && validEncoded(u.rawFragment, Part::Fragment)) {
    auto f = unescape(u.rawFragment, Part::Fragment);
    if (f && *f == u.fragment) return u.rawFragment;
  }
  return escape(u.fragment, Part::Fragment);
}

std::string userinfo(const Url& u, bool redact) {
  std::string s = escape(u.username, Part::UserPassword);
  if (u.hasPassword)
    s += ":" + (redact ? std::string("***") : escape(u.password, Part::UserPassword));
  return s;
}

std::string serialise(const Url& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) {
    out += u.scheme;
    out += ':';
  }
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
        out += escape(u.host, Part::Host);
      }
    }
    std::string path = escapedPath(u);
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

// The host field of a URL split into name and port: the port is what follows the last ":" when
// that is digits only, and brackets around the name are dropped. Unlike a dialled address, the
// field is taken as it is when it has no valid port.
base::HostPort splitHostField(std::string_view hostPort) {
  base::HostPort hp{hostPort, {}};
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

std::string escapedPath(const Url& u) {
  if (!u.rawPath.empty() && validEncoded(u.rawPath, Part::Path)) {
    auto p = unescape(u.rawPath, Part::Path);
    if (p && *p == u.path) return u.rawPath;
  }
  if (u.path == "*") return "*";
  return escape(u.path, Part::Path);
}

// RFC 3986 5.2.4 on an escaped path: merges ref into base and removes dot segments, keeping a
// trailing "/" when the last segment was "." or "..".
std::string toString(const Url& u) {
  return serialise(u, false);
}

std::string redacted(const Url& u) {
  // A password meant to hold "/" or "@" may have been read as host and path; the text rule
  // hides up to the last "@" whatever the parse made of it.
  return redactText(serialise(u, true));
}

std::string requestUrl(const Url& u) {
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

std::string hostname(const Url& u) {
  return std::string(splitHostField(u.host).host);
}

std::string port(const Url& u) {
  return std::string(splitHostField(u.host).port);
}

std::string effectivePort(const Url& u) {
  std::string written = port(u);
  return written.empty() ? std::string(base::defaultPort(u.scheme)) : written;
}

}  // namespace gvo::http::url
