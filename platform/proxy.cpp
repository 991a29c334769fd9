// Proxy selection with the rules of Go's httpproxy package, the common reading of HTTP_PROXY,
// HTTPS_PROXY and NO_PROXY.
#include "platform/proxy.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/quote.h"

namespace gvo::proxy {
namespace {

constexpr std::size_t npos = std::string_view::npos;
using Ip = std::array<unsigned char, 16>;

// The first non-empty of the variables, so an empty HTTP_PROXY falls back to http_proxy.
std::string envAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  std::size_t b = s.find_first_not_of(kBlank);
  if (b == npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An IPv4 or IPv6 address without zone, IPv4 in its IPv4-mapped form; inet_pton also rejects
// IPv4 parts with leading zeros, as Go's parser does.
std::optional<Ip> parseIp(std::string_view s) {
  std::string text(s);
  Ip ip{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    ip[10] = ip[11] = 0xff;
    for (int i = 0; i < 4; ++i) ip[static_cast<std::size_t>(12 + i)] = v4[i];
    return ip;
  }
  if (inet_pton(AF_INET6, text.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

bool isV4(const Ip& ip) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool isLoopback(const Ip& ip) {
  if (isV4(ip)) return ip[12] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

bool prefixMatches(const Ip& net, int bits, const Ip& ip) {
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((net[i] & mask) != (ip[i] & mask)) return false;
  }
  return true;
}

struct Cidr {
  Ip net;
  int bits;
};

// "addr/bits" with bits up to the address length; the address is reduced to its network.
std::optional<Cidr> parseCidr(std::string_view s) {
  std::size_t slash = s.find('/');
  if (slash == npos) return std::nullopt;
  auto ip = parseIp(s.substr(0, slash));
  std::string_view digits = s.substr(slash + 1);
  if (!ip || digits.empty()) return std::nullopt;
  int bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (bits <= 128) bits = bits * 10 + (c - '0');
  }
  bool v4 = s.substr(0, slash).find(':') == npos;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  if (v4) bits += 96;
  Cidr c{*ip, bits};
  for (std::size_t i = 0; i < 16; ++i) {
    int keep = bits - static_cast<int>(i) * 8;
    if (keep >= 8) continue;
    unsigned mask = keep <= 0 ? 0u : (0xffu << (8 - keep)) & 0xffu;
    c.net[i] = static_cast<unsigned char>(c.net[i] & mask);
  }
  return c;
}

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// "host:port" or "[host]:port" with the checks of Go's net.SplitHostPort.
std::optional<HostPort> splitHostPort(std::string_view s) {
  std::size_t last = s.rfind(':');
  if (last == npos) return std::nullopt;
  HostPort hp;
  std::size_t j = 0;
  std::size_t k = 0;
  if (s[0] == '[') {
    std::size_t end = s.find(']');
    if (end == npos || end + 1 != last) return std::nullopt;
    hp.host = s.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    hp.host = s.substr(0, last);
    if (hp.host.find(':') != npos) return std::nullopt;
  }
  if (s.find('[', j) != npos || s.find(']', k) != npos) return std::nullopt;
  hp.port = s.substr(last + 1);
  return hp;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string h(host);
  if (h.find(':') != npos) h = "[" + h + "]";
  return h + ":" + std::string(port);
}

std::string defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "";
}

bool supportedProxyScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

// The value as diagnostics may show it: a scheme-less "user:pass@host" is redacted as well.
std::string redactProxyValue(const std::string& value) {
  if (value.starts_with("//") || value.find("://") != npos) return url::redactText(value);
  return url::redactText("http://" + value).substr(7);
}

Error invalidProxy(const std::string& value, std::string cause) {
  return Error{"invalid proxy address " + quote(redactProxyValue(value)) + ": " + cause};
}

// Parses a proxy setting, reading a value without a usable scheme as "http://" + value.
Expected<url::Url> parseProxy(const std::string& value) {
  auto u = url::parse(value);
  if (!u || !supportedProxyScheme(u->scheme)) {
    auto withScheme = url::parse("http://" + value);
    if (withScheme) u = std::move(withScheme);
  }
  if (!u) {
    // The parse error quotes the value itself; show it redacted the same way as ours.
    std::string text = u.error().text;
    std::string prefix = "parse " + quote(url::redactText(value)) + ": ";
    if (text.starts_with(prefix)) {
      text = "parse " + quote(redactProxyValue(value)) + ": " + text.substr(prefix.size());
    }
    return invalidProxy(value, std::move(text));
  }
  if (!supportedProxyScheme(u->scheme)) {
    return invalidProxy(value, "unsupported proxy scheme " + quote(u->scheme));
  }
  if (url::hostname(*u).empty()) return invalidProxy(value, "missing host");
  return u;
}

// The form libcurl takes: scheme, credentials, host and always a port, since libcurl's own
// default proxy port (1080) is not the one the scheme implies.
std::string curlProxy(const url::Url& p) {
  url::Url out;
  out.scheme = p.scheme;
  out.hasUser = p.hasUser;
  out.username = p.username;
  out.hasPassword = p.hasPassword;
  out.password = p.password;
  std::string port = url::port(p);
  out.host = joinHostPort(url::hostname(p), port.empty() ? defaultPort(p.scheme) : port);
  return url::toString(out);
}

}  // namespace

Selector::Selector(std::string httpProxy, std::string httpsProxy, std::string noProxy, bool cgi)
    : httpProxy_(std::move(httpProxy)), httpsProxy_(std::move(httpsProxy)), cgi_(cgi) {
  std::string_view rest = noProxy;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string entry = toLower(trim(rest.substr(0, comma)));
    rest = comma == npos ? std::string_view{} : rest.substr(comma + 1);
    if (!entry.empty()) {
      if (entry == "*") {
        all_ = true;
        ipRules_.clear();
        domainRules_.clear();
        return;
      }
      if (auto cidr = parseCidr(entry)) {
        ipRules_.push_back({cidr->net, cidr->bits, ""});
      } else {
        std::string_view host = entry;
        std::string_view port;
        if (auto hp = splitHostPort(entry)) {
          host = hp->host;
          port = hp->port;
        }
        if (auto ip = parseIp(host)) {
          ipRules_.push_back({*ip, 128, std::string(port)});
        } else if (!host.empty()) {
          if (host.starts_with("*.")) host.remove_prefix(1);
          bool matchHost = host[0] != '.';
          std::string suffix = matchHost ? "." + std::string(host) : std::string(host);
          domainRules_.push_back({std::move(suffix), std::string(port), matchHost});
        }
      }
    }
    if (comma == npos) break;
  }
}

Selector Selector::fromEnvironment() {
  const char* method = std::getenv("REQUEST_METHOD");
  return Selector(envAny("HTTP_PROXY", "http_proxy"), envAny("HTTPS_PROXY", "https_proxy"),
                  envAny("NO_PROXY", "no_proxy"), method != nullptr && *method != '\0');
}

bool Selector::bypasses(std::string_view host, std::string_view port) const {
  if (host == "localhost") return true;
  auto ip = parseIp(host);
  if (ip && isLoopback(*ip)) return true;
  if (all_) return true;
  if (ip) {
    for (const IpRule& r : ipRules_) {
      if (prefixMatches(r.net, r.prefixBits, *ip) && (r.port.empty() || r.port == port)) {
        return true;
      }
    }
  }
  std::string name = toLower(trim(host));
  for (const DomainRule& r : domainRules_) {
    bool nameMatches =
        name.ends_with(r.suffix) ||
        (r.matchHost && std::string_view(name) == std::string_view(r.suffix).substr(1));
    if (nameMatches && (r.port.empty() || r.port == port)) return true;
  }
  return false;
}

Expected<std::string> Selector::select(const url::Url& target) const {
  const std::string* value = nullptr;
  if (target.scheme == "https") {
    value = &httpsProxy_;
  } else if (target.scheme == "http") {
    value = &httpProxy_;
  }
  if (value == nullptr || value->empty()) return std::string();

  std::string port = url::port(target);
  if (port.empty()) port = defaultPort(target.scheme);
  // Host and port go through the same join and split as a dialled address would; a host that
  // can't survive that is never sent to a proxy.
  std::string addr = joinHostPort(url::hostname(target), port);
  auto hp = splitHostPort(addr);
  bool bypass = !hp || bypasses(hp->host, hp->port);

  auto proxyUrl = parseProxy(*value);
  if (!proxyUrl) {
    if (bypass) return std::string();
    return proxyUrl.error();
  }
  // Under CGI, HTTP_PROXY may come from the client's "Proxy:" request header, so it can't be
  // trusted; the refusal comes before the NO_PROXY check so that such a setup fails visibly.
  if (cgi_ && target.scheme == "http") {
    return Error{"refusing to use HTTP_PROXY value in CGI environment"};
  }
  if (bypass) return std::string();
  return curlProxy(*proxyUrl);
}

}  // namespace gvo::proxy
