/*
 * Compares, trims, splits and joins short byte strings independently of the locale. Trimming and
 * splitting return views into their argument, so the caller's text must outlive the results;
 * lower-casing and joining build new strings. Splitting strips the brackets of an IPv6 literal and
 * joining puts them back.
 */
#include "base/text.h"

namespace gvo::base {

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

namespace {

std::string_view trimAny(std::string_view s, std::string_view set) {
  std::size_t b = s.find_first_not_of(set);
  // With nothing but characters of set in s, return early; past this point the search for the last
  // other character must succeed.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(set) - b + 1);
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  return trimAny(s, " \t\n\v\f\r");
}

std::string_view trimBlanks(std::string_view s) {
  return trimAny(s, " \t");
}

std::optional<HostPort> splitHostPort(std::string_view s) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t last = s.rfind(':');
  if (last == npos) return std::nullopt;
  HostPort hp;
  std::size_t j = 0;
  std::size_t k = 0;
  if (s[0] == '[') {
    std::size_t end = s.find(']');
    // The "]" must sit right before the last ":". In "[::1]:80" they are at 4 and 5, giving host
    // "::1"; a bare "[::1]" fails because its last ":" is inside the brackets.
    if (end == npos || end + 1 != last) return std::nullopt;
    hp.host = s.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    hp.host = s.substr(0, last);
    if (hp.host.find(':') != npos) return std::nullopt;
  }
  // j and k skip the bracket pair accepted above, so a further bracket, even in the port, rejects
  // the text.
  if (s.find('[', j) != npos || s.find(']', k) != npos) return std::nullopt;
  hp.port = s.substr(last + 1);
  return hp;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

std::string_view defaultPort(std::string_view scheme) {
  // The match is case-sensitive: "HTTP" yields "".
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "";
}

}  // namespace gvo::base
