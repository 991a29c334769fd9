#pragma once
// The text rules every layer shares, each in one place: ASCII case, trimming, host:port forms and
// the default port of a scheme. All of them work on bytes and leave non-ASCII bytes alone.

#include <optional>
#include <string>
#include <string_view>

namespace gvo::base {

/// c with A-Z mapped to a-z; every other byte unchanged.
char asciiLower(char c);

/// s with A-Z mapped to a-z; every other byte unchanged.
std::string asciiLower(std::string_view s);

/// Whether a and b are equal once A-Z are mapped to a-z.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

/// s without leading and trailing ASCII white space (blank, \t, \n, \v, \f, \r).
std::string_view trimSpace(std::string_view s);

/// s without leading and trailing blanks and tabs, the white space allowed around a header value.
std::string_view trimBlanks(std::string_view s);

/// The two parts of a network address.
struct HostPort {
  std::string_view host;  ///< without brackets
  std::string_view port;  ///< possibly empty, never checked for digits
};

/// Splits "host:port" or "[host]:port" at the last ":"; nullopt when there is no ":", when an
/// unbracketed host holds another ":", or when brackets are misplaced.
std::optional<HostPort> splitHostPort(std::string_view address);

/// "host:port", with host in brackets when it holds a ":" (an IPv6 literal).
std::string joinHostPort(std::string_view host, std::string_view port);

/// The port a scheme implies: "80" for http, "443" for https, "1080" for socks5 and socks5h, and
/// "" for any other scheme.
std::string_view defaultPort(std::string_view scheme);

}  // namespace gvo::base
