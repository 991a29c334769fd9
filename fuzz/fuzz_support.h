#pragma once
// Helpers shared by the fuzz targets: cutting an input into words and stopping on a broken
// invariant in a way libFuzzer reports as a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "base/quote.h"

namespace gvo::fuzz {

/// Where fail() writes; a target that silences standard error points this at a copy of it.
inline int& reportFd() {
  static int fd = STDERR_FILENO;
  return fd;
}

/// Whether s holds a raw control byte (below 0x20, or 0x7f).
inline bool hasControlByte(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

/// Whether a message holds needle inside one of its quoted texts (those quote() writes, whose
/// inner quotes and backslashes are escaped); the words around them are the message's own.
inline bool quotedPartsHold(std::string_view message, std::string_view needle) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '"') continue;
    std::size_t end = i + 1;
    while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
    if (message.substr(i + 1, end - i - 1).find(needle) != std::string_view::npos) return true;
    i = end;
  }
  return false;
}

/// password as quote() escapes it inside a quoted text, or "" when the escaped form of rest
/// (the rest of the text it stood in) holds it as well: "\xff\xff" holds the escape of "f\xff",
/// and a message could then show the one for the other.
inline std::string escapedPassword(std::string_view password, std::string_view rest) {
  const std::string quoted = base::quote(password);
  std::string escaped = quoted.substr(1, quoted.size() - 2);
  if (base::quote(rest).find(escaped) != std::string::npos) return "";
  return escaped;
}

/// Splits data on NUL bytes into words, all kept (empty ones too); n NULs give n + 1 words.
inline std::vector<std::string> splitOnNul(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  for (;;) {
    std::size_t nul = all.find('\0');
    words.emplace_back(all.substr(0, nul));
    if (nul == std::string_view::npos) break;
    all.remove_prefix(nul + 1);
  }
  return words;
}

/// Reports a broken invariant with the texts involved (escaped so that any byte shows) and
/// aborts, which libFuzzer records as a crash with the input that caused it.
[[noreturn]] inline void fail(const char* invariant, std::string_view a = {},
                              std::string_view b = {}) {
  auto show = [](std::string_view s) {
    std::string out;
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      }
    }
    return out;
  };
  std::string text = std::string("broken invariant: ") + invariant + "\n  a: \"" + show(a) +
                     "\"\n  b: \"" + show(b) + "\"\n";
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t n = ::write(reportFd(), rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::abort();
}

/// Aborts through fail() when ok is false.
inline void check(bool ok, const char* invariant, std::string_view a = {},
                  std::string_view b = {}) {
  if (!ok) fail(invariant, a, b);
}

}  // namespace gvo::fuzz
