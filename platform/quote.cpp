#include "platform/quote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace gvo {
namespace {

#include "platform/unicode_printable.inc"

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
  if (c == static_cast<char32_t>(quoteMark) || c == U'\\') {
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

struct Decoded {
  char32_t c;     // the code point, meaningful only when valid
  std::size_t n;  // bytes consumed: the sequence length, or 1 when invalid
  bool valid;
};

// Decodes the UTF-8 sequence at the start of s (non-empty). Overlong forms, surrogates, values
// past U+10FFFF and truncated sequences are invalid and consume a single byte, so that each
// byte of a broken sequence is reported on its own.
Decoded decodeUtf8(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t len = 0;
  // Bounds of the second byte; the tighter ones exclude overlong forms, surrogates and values
  // past U+10FFFF. Later bytes are always 0x80..0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  if (s.size() < len) return {0, 1, false};
  if (byte(1) < lo || byte(1) > hi) return {0, 1, false};
  for (std::size_t i = 2; i < len; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return {0, 1, false};
  }

  char32_t c = b0 & (0x7Fu >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (byte(i) & 0x3Fu);
  return {c, len, true};
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c < 0x10000) return inRanges(kPrintableBmp, c);
  return inRanges(kPrintableSupplementary, c);
}

std::string quote(std::string_view s) {
  std::string out;
  // Most diagnostics quote plain ASCII, which grows by the quotes and a few escapes at most.
  out.reserve(s.size() + s.size() / 8 + 2);
  out += '"';
  while (!s.empty()) {
    const Decoded d = decodeUtf8(s);
    if (!d.valid) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(s[0]), 2);
    } else if (d.n > 1 && isPrintable(d.c)) {
      // Copy the original bytes rather than re-encoding them.
      out.append(s.substr(0, d.n));
    } else {
      appendEscaped(out, d.c, '"');
    }
    s.remove_prefix(d.n);
  }
  out += '"';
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

}  // namespace gvo
