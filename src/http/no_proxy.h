#pragma once
// Which hosts are reached without a proxy: the NO_PROXY list, and loopback hosts always.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace gvo::http {

/// A parsed NO_PROXY list. Entries are separated by commas, trimmed and lower-cased: "*" matches
/// every host; an IP address or CIDR range matches hosts written as IP addresses; a name matches
/// that host and its subdomains, and with a leading "." or "*." only its subdomains; an entry
/// with a port matches that port only. A malformed IP or CIDR entry is taken as a name.
class NoProxy {
 public:
  /// Parses list, the value of NO_PROXY.
  explicit NoProxy(std::string_view list);

  /// Whether a request to host (name or IP, no brackets) and port bypasses any proxy: localhost
  /// and loopback addresses always do, other hosts when an entry matches.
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
  bool all_ = false;
  std::vector<IpRule> ipRules_;
  std::vector<DomainRule> domainRules_;
};

}  // namespace gvo::http
