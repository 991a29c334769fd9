#include "http/redact.h"

#include <cstddef>

namespace gvo::http {
namespace {

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

std::string redactText(std::string_view text) {
  std::size_t start;
  if (text.starts_with("//")) {
    start = 2;
  } else if (std::size_t sep = text.find("://"); sep != npos) {
    start = sep + 3;
  } else {
    return std::string(text);
  }
  std::size_t end = text.find_first_of("/?#", start);
  std::string_view authority = text.substr(start, end == npos ? npos : end - start);
  std::size_t at = authority.rfind('@');
  if (at == npos) return std::string(text);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "***";
  out += text.substr(start + at);
  return out;
}

}  // namespace gvo::http
