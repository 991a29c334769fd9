// Fuzz target: %q quoting of texts and of single option letters, and the escaping of texts that
// a server chose.
//
// Input: any bytes, quoted as a whole and escaped as a whole; its first four bytes are also
// quoted as one code point. A quoted or escaped text must hold no raw control byte, must be
// valid UTF-8 and must read back, escape by escape, to exactly the bytes it was made from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/utf8.h"
#include "fuzz/fuzz_support.h"

namespace {

using gvo::fuzz::check;
using gvo::fuzz::hasControlByte;

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t min;
    char32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2, min = 0x80, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3, min = 0x800, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4, min = 0x10000, c = b & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::optional<char32_t> hexValue(std::string_view digits) {
  char32_t v = 0;
  for (char d : digits) {
    v <<= 4;
    if (d >= '0' && d <= '9') {
      v |= static_cast<char32_t>(d - '0');
    } else if (d >= 'a' && d <= 'f') {
      v |= static_cast<char32_t>(d - 'a' + 10);
    } else {
      return std::nullopt;  // the escapes use lower-case hex digits only
    }
  }
  return v;
}

// Reads back the body of a quoted text (without its quote marks); nullopt when it holds an
// escape quoting never writes, or an unescaped quote mark.
std::optional<std::string> unquote(std::string_view body, char mark) {
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == mark) return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char e = body[i + 1];
    i += 2;
    static constexpr std::string_view kLetters = "abtnvfr";
    if (std::size_t k = kLetters.find(e); k != std::string_view::npos) {
      out += static_cast<char>(7 + k);
    } else if (e == '\\' || e == mark) {
      out += e;
    } else if (e == 'x' || e == 'u' || e == 'U') {
      const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (i + digits > body.size()) return std::nullopt;
      std::optional<char32_t> v = hexValue(body.substr(i, digits));
      if (!v) return std::nullopt;
      i += digits;
      if (e == 'x') {
        out += static_cast<char>(*v);
      } else {
        if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
        gvo::base::appendUtf8(out, *v);
      }
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void checkQuoted(const std::string& quoted, char mark, std::string_view from) {
  check(quoted.size() >= 2 && quoted.front() == mark && quoted.back() == mark,
        "a quoted text is enclosed in its quote marks", from, quoted);
  check(!hasControlByte(quoted), "a quoted text never holds a raw control byte", from, quoted);
  check(validUtf8(quoted), "a quoted text is valid UTF-8", from, quoted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string quoted = gvo::base::quote(text);
  checkQuoted(quoted, '"', text);
  std::optional<std::string> back =
      unquote(std::string_view(quoted).substr(1, quoted.size() - 2), '"');
  check(back.has_value(), "a quoted text holds only the escapes quoting writes", text, quoted);
  check(*back == text, "a quoted text reads back to the original bytes", text, quoted);

  const std::string escaped = gvo::base::escapeUnprintable(text);
  check(!hasControlByte(escaped), "an escaped text never holds a raw control byte", text, escaped);
  check(validUtf8(escaped), "an escaped text is valid UTF-8", text, escaped);
  std::optional<std::string> unescaped = unquote(escaped, '\0');
  check(unescaped.has_value() && *unescaped == text, "an escaped text reads back to the original",
        text, escaped);
  check("\"" + escaped + "\"" == quoted || text.find('"') != std::string::npos,
        "an escaped text is the quoted text without its quotes", text, escaped);

  char32_t c = 0;
  for (std::size_t i = 0; i < 4 && i < size; ++i) c |= static_cast<char32_t>(data[i]) << (8 * i);
  const std::string letter = gvo::base::quoteChar(c);
  checkQuoted(letter, '\'', text.substr(0, 4));
  if (c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) {
    std::optional<std::string> one =
        unquote(std::string_view(letter).substr(1, letter.size() - 2), '\'');
    std::string expected;
    gvo::base::appendUtf8(expected, c);
    check(one.has_value() && *one == expected, "a quoted letter reads back to its code point",
          expected, letter);
  }
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
    check(!gvo::base::isPrintable(c), "control characters are not printable", text.substr(0, 4));
  } else if (c < 0x7f) {
    check(gvo::base::isPrintable(c), "printable ASCII is printable", text.substr(0, 4));
  }
  return 0;
}
