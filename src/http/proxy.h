#pragma once
// Proxy choice from the environment: HTTP_PROXY for http URLs, HTTPS_PROXY for https URLs,
// NO_PROXY for the hosts reached directly, and the CGI rule.

#include <optional>
#include <string>

#include "base/expected.h"
#include "http/no_proxy.h"
#include "http/url.h"

namespace gvo::http {

/// A proxy server that a request goes through.
struct Proxy {
  std::string scheme;    ///< http, https, socks5 or socks5h
  std::string host;      ///< name or IP address, without brackets
  std::string port;      ///< always set: the scheme's default port when none is written
  bool hasUser = false;  ///< whether the setting carried a user name
  std::string username;  ///< decoded
  std::string password;  ///< decoded; empty when none was given
};

/// The proxy settings of one run, with NO_PROXY already parsed.
class ProxySelector {
 public:
  /// Builds a selector from explicit settings; cgi stands for "REQUEST_METHOD is set", and the
  /// names are those of the variables the proxy settings came from, for the error messages.
  ProxySelector(std::string httpProxy, std::string httpsProxy, std::string_view noProxy, bool cgi,
                std::string httpName = "HTTP_PROXY", std::string httpsName = "HTTPS_PROXY");

  /// Reads HTTP_PROXY/http_proxy, HTTPS_PROXY/https_proxy, NO_PROXY/no_proxy (upper-case name
  /// first, an empty value counting as unset) and REQUEST_METHOD from the process environment.
  static ProxySelector fromEnvironment();

  /// The proxy for a request to target, nullopt for a direct connection, or an error whose text
  /// is the bare cause: the CGI refusal, or for a setting that is no usable proxy URL
  /// `invalid proxy address "VALUE" in NAME: CAUSE` with its password hidden. A value without a
  /// scheme is read as "http://" + value.
  base::Expected<std::optional<Proxy>> select(const url::Url& target) const;

  /// Whether a request to host (name or IP, no brackets) and port bypasses any proxy.
  bool bypasses(std::string_view host, std::string_view port) const {
    return noProxy_.bypasses(host, port);
  }

 private:
  // Each setting parsed once: nullopt when it is not set.
  std::optional<base::Expected<Proxy>> http_;
  std::optional<base::Expected<Proxy>> https_;
  bool cgi_;
  NoProxy noProxy_;
};

}  // namespace gvo::http
