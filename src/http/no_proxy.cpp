/*
 * Parses a NO_PROXY list into address rules and name rules, then tests hosts against them. The
 * constructor does all the parsing, and bypasses() only reads the result. Addresses on both sides
 * go through parseIp(), so IPv4 and IPv6 are compared as the same 16 bytes.
 */
#include "http/no_proxy.h"

#include <arpa/inet.h>

#include <cstddef>
#include <optional>
#include <utility>

#include "base/text.h"

namespace gvo::http {
namespace {

constexpr std::size_t npos = std::string_view::npos;
using Ip = std::array<unsigned char, 16>;

// An IPv4 or IPv6 address without zone, IPv4 in its IPv4-mapped form; an IPv4 part with a
// leading zero is no address (inet_pton rejects it too).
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

// "addr/bits" with bits up to the address length.
std::optional<Cidr> parseCidr(std::string_view s) {
  std::size_t slash = s.find('/');
  if (slash == npos) return std::nullopt;
  auto ip = parseIp(s.substr(0, slash));
  std::string_view digits = s.substr(slash + 1);
  if (!ip || digits.empty()) return std::nullopt;
  int bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Growth stops once the value is past 128, so it can't exceed 1289 and a long run of digits
    // can't overflow; the digits after that are still checked.
    if (bits <= 128) bits = bits * 10 + (c - '0');
  }
  // The family is read from the text, since the parsed bytes no longer tell IPv4 from a mapped
  // IPv6 literal.
  bool v4 = s.substr(0, slash).find(':') == npos;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  if (v4) bits += 96;
  // The host bits may stay: a match compares only the first bits.
  return Cidr{*ip, bits};
}

}  // namespace

NoProxy::NoProxy(std::string_view list) {
  std::string_view rest = list;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string entry = base::asciiLower(base::trimSpace(rest.substr(0, comma)));
    rest = comma == npos ? std::string_view{} : rest.substr(comma + 1);
    if (!entry.empty()) {
      // One "*" settles the whole list, so earlier rules are dropped and later entries are not
      // read.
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
        if (auto hp = base::splitHostPort(entry)) {
          host = hp->host;
          port = hp->port;
        }
        if (auto ip = parseIp(host)) {
          ipRules_.push_back({*ip, 128, std::string(port)});
        } else if (!host.empty()) {
          if (host.starts_with("*.")) host.remove_prefix(1);
          bool matchHost = host[0] != '.';
          // "example.com" gives the suffix ".example.com" with matchHost true; "*.example.com"
          // gives the same suffix with matchHost false.
          std::string suffix = matchHost ? "." + std::string(host) : std::string(host);
          domainRules_.push_back({std::move(suffix), std::string(port), matchHost});
        }
      }
    }
    if (comma == npos) break;
  }
}

bool NoProxy::bypasses(std::string_view host, std::string_view port) const {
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
  std::string name = base::asciiLower(base::trimSpace(host));
  for (const DomainRule& r : domainRules_) {
    // The suffix's leading dot keeps "notexample.com" from matching a rule for "example.com".
    bool nameMatches =
        name.ends_with(r.suffix) ||
        (r.matchHost && std::string_view(name) == std::string_view(r.suffix).substr(1));
    if (nameMatches && (r.port.empty() || r.port == port)) return true;
  }
  return false;
}

}  // namespace gvo::http
