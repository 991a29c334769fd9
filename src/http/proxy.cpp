#include "http/proxy.h"

#include <cstddef>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "http/redact.h"
#include "sys/environment.h"

namespace gvo::http {
namespace {

using base::quote;

// The first non-empty of the variables, so an empty HTTP_PROXY falls back to http_proxy.
std::string envAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::string_view v = sys::environmentValue(name);
    if (!v.empty()) return std::string(v);
  }
  return "";
}

bool supportedProxyScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

// The value as diagnostics may show it: a scheme-less "user:pass@host" is redacted as well.
std::string redactProxyValue(const std::string& value) {
  if (value.starts_with("//") || value.find("://") != std::string::npos) return redactText(value);
  return redactText("http://" + value).substr(7);
}

base::Error invalidProxy(const std::string& value, std::string cause) {
  return base::Error{"invalid proxy address " + quote(redactProxyValue(value)) + ": " + cause};
}

// Parses a proxy setting, reading a value without a usable scheme as "http://" + value.
base::Expected<url::Url> parseProxy(const std::string& value) {
  auto u = url::parse(value);
  if (!u || !supportedProxyScheme(u->scheme)) {
    auto withScheme = url::parse("http://" + value);
    if (withScheme) u = std::move(withScheme);
  }
  if (!u) {
    // The parse error quotes the value itself; show it redacted the same way as ours.
    std::string text = u.error().text;
    std::string prefix = "parse " + quote(redactText(value)) + ": ";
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

Proxy proxyFrom(const url::Url& p) {
  Proxy out;
  out.scheme = p.scheme;
  out.host = url::hostname(p);
  out.port = url::port(p);
  if (out.port.empty()) out.port = base::defaultPort(p.scheme);
  out.hasUser = p.hasUser;
  out.username = p.username;
  out.password = p.password;
  return out;
}

}  // namespace

ProxySelector::ProxySelector(std::string httpProxy, std::string httpsProxy,
                             std::string_view noProxy, bool cgi)
    : httpProxy_(std::move(httpProxy)),
      httpsProxy_(std::move(httpsProxy)),
      cgi_(cgi),
      noProxy_(noProxy) {}

ProxySelector ProxySelector::fromEnvironment() {
  return ProxySelector(envAny("HTTP_PROXY", "http_proxy"), envAny("HTTPS_PROXY", "https_proxy"),
                       envAny("NO_PROXY", "no_proxy"),
                       !sys::environmentValue("REQUEST_METHOD").empty());
}

base::Expected<std::optional<Proxy>> ProxySelector::select(const url::Url& target) const {
  const std::string* value = nullptr;
  if (target.scheme == "https") {
    value = &httpsProxy_;
  } else if (target.scheme == "http") {
    value = &httpProxy_;
  }
  if (value == nullptr || value->empty()) return std::optional<Proxy>();

  std::string port = url::port(target);
  if (port.empty()) port = base::defaultPort(target.scheme);
  // Host and port go through the same join and split as a dialled address would; a host that
  // can't survive that is never sent to a proxy.
  std::string addr = base::joinHostPort(url::hostname(target), port);
  auto hp = base::splitHostPort(addr);
  bool bypass = !hp || bypasses(hp->host, hp->port);

  auto proxyUrl = parseProxy(*value);
  if (!proxyUrl) {
    if (bypass) return std::optional<Proxy>();
    return proxyUrl.error();
  }
  // Under CGI, HTTP_PROXY may come from the client's "Proxy:" request header, so it can't be
  // trusted; the refusal comes before the NO_PROXY check so that such a setup fails visibly.
  if (cgi_ && target.scheme == "http") {
    return base::Error{"refusing to use HTTP_PROXY value in CGI environment"};
  }
  if (bypass) return std::optional<Proxy>();
  return std::optional<Proxy>(proxyFrom(*proxyUrl));
}

}  // namespace gvo::http
