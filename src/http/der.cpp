/*
 * Converts between base64 text and bytes, and walks just enough DER to cut the subject name out of
 * a certificate. Both base64 directions share one alphabet, which the decoder uses through a
 * reverse table. On the DER side, next takes one element off the front of a view and expect also
 * checks its tag, so certificateSubject steps over the fields ahead of the subject. The subject
 * returned is a view into the caller's bytes, which must outlive it.
 */
#include "http/der.h"

#include <cstddef>
#include <cstdint>

namespace gvo::http {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each base64 character; kSkip for white space, kPad for "=", kBad for the rest.
constexpr unsigned char kSkip = 64, kPad = 65, kBad = 66;
struct Sextets {
  unsigned char value[256];
  constexpr Sextets() : value() {
    // kBad goes in first and accepted characters overwrite it. The markers start at 64, so v < 64
    // is enough to recognise a digit.
    for (unsigned char& v : value) v = kBad;
    for (int i = 0; i < 64; ++i)
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    for (char c : {' ', '\t', '\r', '\n'}) value[static_cast<unsigned char>(c)] = kSkip;
    value[static_cast<unsigned char>('=')] = kPad;
  }
};
constexpr Sextets kSextets;

// One DER element: its tag, and where its content lies in the input.
struct Element {
  unsigned char tag;
  std::string_view whole;    // tag, length and content
  std::string_view content;  // the content alone
};

// Reads the element at the start of in, removing it from in; definite lengths only, as DER has.
std::optional<Element> next(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  const auto tag = static_cast<unsigned char>(in[0]);
  std::size_t length = static_cast<unsigned char>(in[1]);
  std::size_t header = 2;
  // Long form: the low seven bits count the big-endian length bytes that follow, so 82 01 0A gives
  // a length of 266 and a header of 4. A count of 0 would be the indefinite form.
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
    }
    header += bytes;
  }
  // in.size() is at least header here, so the subtraction cannot wrap.
  if (in.size() - header < length) return std::nullopt;
  Element e{tag, in.substr(0, header + length), in.substr(header, length)};
  in.remove_prefix(header + length);
  return e;
}

// An element with the wrong tag is still removed from in, so a caller cannot try another tag
// afterwards.
std::optional<Element> expect(std::string_view& in, unsigned char tag) {
  std::optional<Element> e = next(in);
  if (!e || e->tag != tag) return std::nullopt;
  return e;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kVersion = 0xa0;  // [0] EXPLICIT

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* w = out.data();
  std::uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (char ch : text) {
    const unsigned char v = kSextets.value[static_cast<unsigned char>(ch)];
    if (v < 64) {
      if (padding > 0) return std::nullopt;
      bits = (bits << 6) | v;
      if (++count == 4) {
        *w++ = static_cast<char>(bits >> 16);
        *w++ = static_cast<char>(bits >> 8);
        *w++ = static_cast<char>(bits);
        bits = 0;
        count = 0;
      }
    } else if (v == kPad) {
      ++padding;
    } else if (v == kBad) {
      return std::nullopt;
    }
  }
  // A single leftover character has only 6 bits, too few for a byte. Padding may be missing, but
  // if present it must fill the group: "TQ" and "TQ==" pass, "TQ=" does not.
  if (count == 1 || padding > 2 || (padding > 0 && count + padding != 4)) return std::nullopt;
  // Two characters hold 12 bits and the top 8 are the byte: "TQ" gives 1232, and 1232 >> 4 is 77,
  // "M".
  if (count == 2) *w++ = static_cast<char>(bits >> 4);
  if (count == 3) {
    *w++ = static_cast<char>(bits >> 10);
    *w++ = static_cast<char>(bits >> 2);
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

void appendBase64Lines(std::string& out, std::string_view data) {
  const std::size_t n = data.size();
  const std::size_t chars = (n + 2) / 3 * 4;
  std::size_t at = out.size();
  // Counts a line end for a part line too: 50 bytes make 68 characters and 2 line ends.
  out.resize(at + chars + (chars + 63) / 64);
  char* w = out.data() + at;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  std::size_t line = 0;
  for (std::size_t i = 0; i < n; i += 3) {
    unsigned v = static_cast<unsigned>(byte(i)) << 16;
    if (i + 1 < n) v |= static_cast<unsigned>(byte(i + 1)) << 8;
    if (i + 2 < n) v |= byte(i + 2);
    *w++ = kAlphabet[(v >> 18) & 63];
    *w++ = kAlphabet[(v >> 12) & 63];
    *w++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    *w++ = i + 2 < n ? kAlphabet[v & 63] : '=';
    if ((line += 4) == 64) {
      *w++ = '\n';
      line = 0;
    }
  }
  // A full last line already has its end, and empty data adds nothing.
  if (line != 0) *w++ = '\n';
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::optional<std::string_view> certificateSubject(std::string_view der) {
  std::optional<Element> certificate = expect(der, kSequence);
  if (!certificate || !der.empty()) return std::nullopt;
  std::string_view parts = certificate->content;
  std::optional<Element> tbs = expect(parts, kSequence);
  if (!tbs || !expect(parts, kSequence) || !expect(parts, kBitString) || !parts.empty()) {
    return std::nullopt;
  }
  std::string_view fields = tbs->content;
  // The version is optional, so it is skipped only when its tag is there.
  if (!fields.empty() && static_cast<unsigned char>(fields[0]) == kVersion && !next(fields)) {
    return std::nullopt;
  }
  // Each expect moves fields on, so these calls must keep the order of the fields in the
  // certificate.
  if (!expect(fields, kInteger) || !expect(fields, kSequence) ||   // serial, signature
      !expect(fields, kSequence) || !expect(fields, kSequence)) {  // issuer, validity
    return std::nullopt;
  }
  std::optional<Element> subject = expect(fields, kSequence);
  if (!subject) return std::nullopt;
  return subject->whole;
}

}  // namespace gvo::http
