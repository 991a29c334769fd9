#pragma once
// Proxy choice from the environment: HTTP(S)_PROXY, NO_PROXY and the CGI rule.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/url.h"

namespace gvo::proxy {

/// The proxy settings of one run, with NO_PROXY already split into matchers.
class Selector {
 public:
  /// Builds a selector from explicit settings; cgi stands for "REQUEST_METHOD is set".
  Selector(std::string httpProxy, std::string httpsProxy, std::string noProxy, bool cgi);

  /// Reads HTTP_PROXY/http_proxy, HTTPS_PROXY/https_proxy, NO_PROXY/no_proxy (upper-case name
  /// first) and REQUEST_METHOD from the process environment.
  static Selector fromEnvironment();

  /// The proxy URL to use for a request to target ("" for a direct connection), or an error whose
  /// text is the bare cause (for example the CGI refusal or an invalid proxy address).
  Expected<std::string> select(const url::Url& target) const;

  /// Whether a request to host (name or IP, no brackets) and port bypasses any proxy.
  bool bypasses(std::string_view host, std::string_view port) const;

 private:
  struct IpRule {
    std::array<unsigned char, 16> net;  // IPv4 in its IPv4-mapped IPv6 form
    int prefixBits;                     // 128 for a single address
    std::string port;                   // empty for any port; only single addresses carry one
  };
  struct DomainRule {
    std::string suffix;  // always starts with "."
    std::string port;    // empty for any port
    bool matchHost;      // whether the bare name (suffix without its ".") matches too
  };
  std::string httpProxy_;
  std::string httpsProxy_;
  bool cgi_;
  bool all_ = false;
  std::vector<IpRule> ipRules_;
  std::vector<DomainRule> domainRules_;
};

}  // namespace gvo::proxy
