#include "http/proxy.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "http/redact.h"
#include "http/url_syntax.h"
#include "sys/environment.h"

namespace gvo::http {
namespace {

using base::quote;

// The first non-empty of the variables, so an empty HTTP_PROXY falls back to http_proxy; the
// name is the one the value came from (the upper-case one when neither is set).
struct Setting {
  std::string name;
  std::string value;
};

Setting envAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::string_view v = sys::environmentValue(name);
    if (!v.empty()) return {name, std::string(v)};
  }
  return {upper, ""};
}

bool supportedProxyScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

// Whether value starts with "scheme://"; anything else is a host (maybe with user and port)
// that takes "http://" in front.
bool hasScheme(std::string_view value) {
  const std::size_t n = url::schemeLength(value);
  return n > 0 && value.substr(n).starts_with("://");
}

// The value as diagnostics may show it: a scheme-less "user:pass@host" is redacted as well.
std::string redactProxyValue(const std::string& value) {
  if (hasScheme(value) || value.starts_with("//")) return redactText(value);
  return redactText("http://" + value).substr(7);
}

// Parses the setting held by the variable name. Only a value without a scheme gets "http://"
// in front: one with a scheme stands as it is, so that a malformed value ("http://h:abc") is
// refused instead of being read as a host called "http".
base::Expected<url::Url> parseProxy(std::string_view name, const std::string& value) {
  auto invalid = [&](const std::string& cause) {
    return base::Error{"invalid proxy address " + quote(redactProxyValue(value)) + " in " +
                       std::string(name) + ": " + cause};
  };
  const std::string text = hasScheme(value) ? value : "http://" + value;
  auto u = url::parseBare(text);
  if (!u) return invalid(u.error().text);
  // A proxy's path means nothing; one with an "@" is the rest of a password ("p@ss/word"),
  // and its first piece would be looked up as the proxy's host name.
  if (std::optional<PasswordSpan> pw = findPassword(text); pw && runsPastAuthority(text, *pw)) {
    return invalid("net/url: invalid userinfo");
  }
  if (!supportedProxyScheme(u->scheme)) {
    return invalid("unsupported proxy scheme " + quote(u->scheme));
  }
  if (url::hostname(*u).empty()) return invalid("missing host");
  return u;
}

Proxy proxyFrom(const url::Url& p) {
  Proxy out;
  out.scheme = p.scheme;
  out.host = url::hostname(p);
  out.port = url::effectivePort(p);
  out.hasUser = p.hasUser;
  out.username = p.username;
  out.password = p.password;
  return out;
}

std::optional<base::Expected<Proxy>> readSetting(std::string_view name, const std::string& value) {
  if (value.empty()) return std::nullopt;
  base::Expected<url::Url> u = parseProxy(name, value);
  if (!u) return base::Expected<Proxy>(u.error());
  return base::Expected<Proxy>(proxyFrom(*u));
}

}  // namespace

ProxySelector::ProxySelector(std::string httpProxy, std::string httpsProxy,
                             std::string_view noProxy, bool cgi, std::string httpName,
                             std::string httpsName)
    : http_(readSetting(httpName, httpProxy)),
      https_(readSetting(httpsName, httpsProxy)),
      cgi_(cgi),
      noProxy_(noProxy) {}

ProxySelector ProxySelector::fromEnvironment() {
  Setting http = envAny("HTTP_PROXY", "http_proxy");
  Setting https = envAny("HTTPS_PROXY", "https_proxy");
  return ProxySelector(std::move(http.value), std::move(https.value),
                       envAny("NO_PROXY", "no_proxy").value,
                       !sys::environmentValue("REQUEST_METHOD").empty(), std::move(http.name),
                       std::move(https.name));
}

base::Expected<std::optional<Proxy>> ProxySelector::select(const url::Url& target) const {
  const std::optional<base::Expected<Proxy>>* setting = nullptr;
  if (target.scheme == "https") {
    setting = &https_;
  } else if (target.scheme == "http") {
    setting = &http_;
  }
  if (setting == nullptr || !*setting) return std::optional<Proxy>();

  const std::string port = url::effectivePort(target);
  // Host and port go through the same join and split as a dialled address would; a host that
  // can't survive that is never sent to a proxy.
  std::string addr = base::joinHostPort(url::hostname(target), port);
  auto hp = base::splitHostPort(addr);
  bool bypass = !hp || bypasses(hp->host, hp->port);

  const base::Expected<Proxy>& proxy = **setting;
  if (!proxy) {
    if (bypass) return std::optional<Proxy>();
    return proxy.error();
  }
  // Under CGI, HTTP_PROXY may come from the client's "Proxy:" request header, so it can't be
  // trusted; the refusal comes before the NO_PROXY check so that such a setup fails visibly.
  if (cgi_ && target.scheme == "http") {
    return base::Error{"refusing to use HTTP_PROXY value in CGI environment"};
  }
  if (bypass) return std::optional<Proxy>();
  return std::optional<Proxy>(*proxy);
}

}  // namespace gvo::http
