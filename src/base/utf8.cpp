/*
 * Converts between code points and UTF-8 bytes, one code point per call. The encoder does not
 * check its input, while the decoder rejects ill-formed sequences and reports how many bytes to
 * skip, at least one, so a caller's loop over a text moves forward even on bad input.
 */
#include "base/utf8.h"

namespace gvo::base {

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

DecodedUtf8 decodeUtf8(std::string_view s) {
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
    // A continuation byte, or a lead byte that only overlong or too large values would use.
    return {0, 1, false};
  }
  // Must come before byte(1) and later bytes are read, as they may lie past the end of s.
  if (s.size() < len) return {0, 1, false};
  if (byte(1) < lo || byte(1) > hi) return {0, 1, false};
  for (std::size_t i = 2; i < len; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return {0, 1, false};
  }

  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
  // AC starts as 2, becomes 0x82, then 0x20AC.
  char32_t c = b0 & (0x7Fu >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (byte(i) & 0x3Fu);
  return {c, len, true};
}

}  // namespace gvo::base
