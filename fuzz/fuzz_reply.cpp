// Fuzz target: the reply head parser, which sees whatever a server sends.
//
// Input: the header lines of a reply as a server sends them, each ended by "\n". A head may
// complete only when its status line reads "HTTP/... NNN" and every Content-Length in it is the
// same plain decimal number below 2^63, which is then its length; nothing shown to the user
// (the status text, the reason a reply is refused) may hold a raw control byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "http/reply.h"

namespace {

using gvo::fuzz::check;
using gvo::fuzz::hasControlByte;

std::string_view withoutLineEnd(std::string_view line) {
  if (line.ends_with("\n")) line.remove_suffix(1);
  if (line.ends_with("\r")) line.remove_suffix(1);
  return line;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// A Content-Length value as the model reads it: blanks and tabs around it, then 1 to 19
// decimal digits (leading zeros aside) no greater than 9223372036854775807.
std::optional<std::string> modelLength(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
  constexpr std::string_view kMax = "9223372036854775807";
  if (value.size() > kMax.size() || (value.size() == kMax.size() && value > kMax)) {
    return std::nullopt;
  }
  return std::string(value);
}

// Whether a status line reads "HTTP/..." with a three-digit code after the first blank.
bool modelStatusLine(std::string_view line) {
  if (!line.starts_with("HTTP/")) return false;
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  std::string_view rest = line.substr(blank + 1);
  while (rest.starts_with(" ")) rest.remove_prefix(1);
  std::string_view code = rest.substr(0, rest.find(' '));
  return code.size() == 3 && code.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  gvo::http::ReplyHead head;
  // What the model knows of the head in progress: whether it may complete, and its length.
  bool sound = true;
  bool first = true;
  std::optional<std::string> length;
  bool lengthSeen = false;
  while (!all.empty()) {
    std::size_t end = all.find('\n');
    std::string_view raw = all.substr(0, end == std::string_view::npos ? all.size() : end + 1);
    all.remove_prefix(raw.size());
    const std::string_view line = withoutLineEnd(raw);
    const bool wasMalformed = !head.malformed.empty();
    if (line.starts_with("HTTP/")) {
      sound = sound && modelStatusLine(line);
      length.reset();
      lengthSeen = false;
    } else if (first) {
      sound = false;
    } else if (std::size_t colon = line.find(':');
               colon != std::string_view::npos && !head.complete &&
               equalsNoCase(line.substr(0, colon), "content-length")) {
      std::optional<std::string> n = modelLength(line.substr(colon + 1));
      if (!n || (lengthSeen && length != n)) sound = false;
      lengthSeen = true;
      length = n;
    }
    first = false;
    const bool completed = gvo::http::addHeaderLine(head, raw);
    check(!wasMalformed || !head.malformed.empty(), "a malformed reply stays malformed", raw);
    check(!hasControlByte(head.malformed), "a refusal shows no raw control byte", raw,
          head.malformed);
    if (completed) {
      check(sound, "only a sound head completes", raw, head.malformed);
      check(head.malformed.empty(), "a completed head is not malformed", raw, head.malformed);
      const std::string got = head.contentLength ? std::to_string(*head.contentLength) : "";
      check(got == length.value_or(""), "a completed head has the length it was sent", raw, got);
      check(!hasControlByte(gvo::http::statusText(head, false)),
            "a status text shows no raw control byte", raw, gvo::http::statusText(head, false));
      // The next head (a trailer, or another reply on the line) starts over.
      first = false;
    }
  }
  return 0;
}
