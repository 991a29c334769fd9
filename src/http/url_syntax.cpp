/*
 * Decides byte by byte what may stand unescaped in a part of a URL, and converts between plain and
 * percent-encoded text. The decision in shouldEscape() drives escape(), unescape() and
 * validEncoded(), so changing it alters both what is written and what is accepted. The checks on
 * userinfo, control bytes, schemes and ports keep their own sets. No state is kept between calls.
 */
#include "http/url_syntax.h"

#include <cstddef>

#include "base/quote.h"

namespace gvo::http::url {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked c with isHex(); any other character falls through to the last line
// and gives a meaningless value.
unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool oneOf(std::string_view set, unsigned char c) {
  return set.find(static_cast<char>(c)) != npos;
}

std::string escapeCause(std::string_view bad) {
  return "invalid URL escape " + base::quote(bad);
}

}  // namespace

bool shouldEscape(unsigned char c, Part part) {
  if (isAlnum(c)) return false;
  // Hosts also carry ":port" and "[ipv6]"; "<", ">" and '"' stay because a host can't
  // percent-encode ASCII, so escaping them would only produce unparseable output.
  if ((part == Part::Host || part == Part::Zone) && oneOf("!$&'()*+,;=:[]<>\"", c)) return false;
  if (oneOf("-_.~", c)) return false;
  if (oneOf("$&+,/:;=?@", c)) {
    switch (part) {
      case Part::Path:
        return c == '?';
      case Part::UserPassword:
        return c == '@' || c == '/' || c == '?' || c == ':';
      case Part::Fragment:
        return false;
      // Host and Zone get here only with "/", "?" or "@", since the test further up has let the
      // rest of this set through.
      default:
        return true;
    }
  }
  // Whatever is left is escaped, including "%" and bytes from 0x80 up; only a fragment keeps these
  // four.
  return !(part == Part::Fragment && oneOf("!()*", c));
}

std::string escape(std::string_view s, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (shouldEscape(c, part)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string escapeNameInPath(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // One pass over the input, so the "%" of an inserted escape is not escaped again: "a#b%"
    // becomes "a%23b%25".
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '#':
        out += "%23";
        break;
      case '?':
        out += "%3F";
        break;
      default:
        out += c;
    }
  }
  return out;
}

base::Expected<std::string> unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // The length test comes first so that the digits are read within bounds. For "%4" at the
      // end, substr() clips and the cause quotes just "%4".
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return base::Error{escapeCause(s.substr(i, 3))};
      }
      std::string_view seq = s.substr(i, 3);
      // For "%2F" this is 2 << 4 | 15 = 47, the byte "/".
      auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      // A host may only escape non-ASCII bytes, plus "%25" for the zone of an IPv6 literal;
      // a zone may escape what a host could hold unescaped.
      if (part == Part::Host && v < 0x80 && seq != "%25") return base::Error{escapeCause(seq)};
      // The decoded byte is judged by the host rules: "%3A" (":") passes, "%2F" ("/") is refused.
      if (part == Part::Zone && seq != "%25" && v != ' ' && shouldEscape(v, Part::Host)) {
        return base::Error{escapeCause(seq)};
      }
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    // Raw bytes from 0x80 up are exempt, so a non-ASCII host name passes through unchanged.
    if ((part == Part::Host || part == Part::Zone) && c < 0x80 && shouldEscape(c, part)) {
      return base::Error{"invalid character " + base::quote(s.substr(i, 1)) + " in host name"};
    }
    out += s[i];
    ++i;
  }
  return out;
}

bool validEncoded(std::string_view s, Part part) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // "[", "]" and "%" pass here although shouldEscape() would have them encoded; the digits after
    // a "%" are not looked at.
    if (!oneOf("!$&'()*+,;=:@[]%", c) && shouldEscape(c, part)) return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // "@" is allowed because parseAuthority() splits at the last one, which leaves earlier ones
    // inside the userinfo.
    if (!isAlnum(c) && !oneOf("-._:~!$&'()*+,;=%@", c)) return false;
  }
  return true;
}

bool hasControlByte(std::string_view s) {
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20 without
    // this cast.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Does not look for the ":"; splitScheme() checks the byte at the returned length. "a+b:c" gives
// 3.
std::size_t schemeLength(std::string_view s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s[0])) return 0;
  std::size_t n = 1;
  while (n < s.size() && (letter(s[n]) || (s[n] >= '0' && s[n] <= '9') || s[n] == '+' ||
                          s[n] == '-' || s[n] == '.')) {
    ++n;
  }
  return n;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" leaves nothing to loop over and is accepted as an empty port.
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace gvo::http::url
