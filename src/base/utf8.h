#pragma once
// UTF-8 encoding and decoding, strict about what counts as valid.

#include <cstddef>
#include <string>
#include <string_view>

namespace gvo::base {

/// Appends the UTF-8 encoding of the code point c (at most U+10FFFF) to out.
void appendUtf8(std::string& out, char32_t c);

/// One step of decoding: a code point and the bytes it took, or one invalid byte.
struct DecodedUtf8 {
  char32_t c;     ///< the code point, meaningful only when valid
  std::size_t n;  ///< bytes consumed: the sequence length, or 1 when invalid
  bool valid;     ///< false for a byte that starts no valid sequence
};

/// Decodes the sequence at the start of the non-empty s. Overlong forms, surrogates, values past
/// U+10FFFF and truncated sequences are invalid and consume a single byte, so that each byte of
/// a broken sequence is reported on its own.
DecodedUtf8 decodeUtf8(std::string_view s);

}  // namespace gvo::base
