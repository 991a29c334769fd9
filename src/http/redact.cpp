#include "http/redact.h"

namespace gvo::http {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether host is a host name or IPv6 literal, optionally with ":" and a non-empty port. An
// empty or non-numeric port, or a second ":", means the ":" begins a password instead.
bool plainHost(std::string_view host) {
  std::size_t colon;
  if (host.starts_with("[")) {
    std::size_t close = host.find(']');
    if (close == npos) return false;
    colon = close + 1;
    if (colon == host.size()) return true;
    if (host[colon] != ':') return false;
  } else {
    colon = host.find(':');
    if (colon == npos) return true;
  }
  std::string_view port = host.substr(colon + 1);
  return !port.empty() && allDigits(port);
}

}  // namespace

std::optional<PasswordSpan> findPassword(std::string_view text) {
  std::size_t start;
  if (text.starts_with("//")) {
    start = 2;
  } else if (std::size_t sep = text.find("://"); sep != npos) {
    start = sep + 3;
  } else {
    return std::nullopt;
  }
  std::size_t colon = text.find(':', start);
  if (colon == npos) return std::nullopt;
  // The user name can't hold a delimiter: a ":" after one is in a path, query or fragment.
  if (text.substr(start, colon - start).find_first_of("/?#") != npos) return std::nullopt;

  std::size_t delimiter = text.find_first_of("/?#", start);
  std::string_view authority = text.substr(start, delimiter == npos ? npos : delimiter - start);
  std::size_t userinfoEnd = authority.rfind('@');
  const bool userinfoHasColon = userinfoEnd != npos && colon < start + userinfoEnd;
  std::string_view host = userinfoEnd == npos ? authority : authority.substr(userinfoEnd + 1);
  // "host:8080/a@b" is a host and a path; without a password there, an "@" later is no end of
  // one.
  if (!userinfoHasColon && plainHost(host)) return std::nullopt;

  std::size_t at = text.rfind('@');
  if (at == npos || at < colon) return std::nullopt;
  return PasswordSpan{colon + 1, at};
}

bool runsPastAuthority(std::string_view text, const PasswordSpan& password) {
  return password.end > text.find_first_of("/?#", password.begin);
}

std::string redactText(std::string_view text) {
  std::optional<PasswordSpan> span = findPassword(text);
  if (!span) return std::string(text);
  std::string out(text.substr(0, span->begin));
  out += "***";
  out += text.substr(span->end);
  return out;
}

}  // namespace gvo::http
