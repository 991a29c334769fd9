#include "base/quote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace gvo::base {
namespace {

#include "base/unicode_printable.inc"

constexpr char32_t kReplacementChar = 0xFFFD;
constexpr char kHexDigits[] = "0123456789abcdef";

// Finds c in a table of sorted, disjoint [first, last] pairs.
template <class T, std::size_t N>
bool inRanges(const T (&table)[N][2], char32_t c) {
  // The first range starting after c; c is inside the range before it, if anywhere.
  const auto* next = std::upper_bound(std::begin(table), std::end(table), c,
                                      [](char32_t v, const T(&r)[2]) { return v < r[0]; });
  return next != std::begin(table) && c <= (next - 1)[0][1];
}

// Appends a backslash, the letter and the low `digits` hex digits of value.
void appendHexEscape(std::string& out, char letter, char32_t value, int digits) {
  out += '\\';
  out += letter;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

// Appends one valid code point, escaped as needed inside quotes of the kind `quoteMark`.
void appendEscaped(std::string& out, char32_t c, char quoteMark) {
  if ((quoteMark != '\0' && c == static_cast<char32_t>(quoteMark)) || c == U'\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (isPrintable(c)) {
    appendUtf8(out, c);
    return;
  }
  if (c >= 7 && c <= 13) {
    out += '\\';
    out += "abtnvfr"[c - 7];
  } else if (c < 0x20 || c == 0x7F) {
    appendHexEscape(out, 'x', c, 2);
  } else if (c < 0x10000) {
    appendHexEscape(out, 'u', c, 4);
  } else {
    appendHexEscape(out, 'U', c, 8);
  }
}

}  // namespace

bool isPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c < 0x10000) return inRanges(kPrintableBmp, c);
  return inRanges(kPrintableSupplementary, c);
}

namespace {

// Appends s escaped as quote() does inside quotes of the kind mark; mark 0 escapes no quote.
void appendEscapedText(std::string& out, std::string_view s, char mark) {
  while (!s.empty()) {
    const DecodedUtf8 d = decodeUtf8(s);
    if (!d.valid) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(s[0]), 2);
    } else if (d.n > 1 && isPrintable(d.c)) {
      // Copy the original bytes rather than re-encoding them.
      out.append(s.substr(0, d.n));
    } else {
      appendEscaped(out, d.c, mark);
    }
    s.remove_prefix(d.n);
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  // Most diagnostics quote plain ASCII, which grows by the quotes and a few escapes at most.
  out.reserve(s.size() + s.size() / 8 + 2);
  out += '"';
  appendEscapedText(out, s, '"');
  out += '"';
  return out;
}

std::string escapeUnprintable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscapedText(out, s, '\0');
  return out;
}

std::string quoteChar(char32_t c) {
  // Values outside Unicode have no UTF-8 form; show them as the replacement character.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  std::string out;
  out.reserve(12);
  out += '\'';
  appendEscaped(out, c, '\'');
  out += '\'';
  return out;
}

}  // namespace gvo::base
