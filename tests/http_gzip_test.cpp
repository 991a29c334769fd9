#include "http/gzip.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using gvo::http::GzipDecoder;

std::string fromBase64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    std::size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// "hello world\n" ten times, as one gzip member.
const std::string kHello = fromBase64("H4sIAAAAAAACA8tIzcnJVyjPL8pJ4cqgIxsABMsXv3gAAAA=");
// 100000 zero bytes: far more output than one inflate buffer holds.
const std::string kZeros = fromBase64(
    "H4sIAAAAAAACA+3BMQEAAADCoPVPbQ0PoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIBXA32VEdSghgEA");

std::string hello() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "hello world\n";
  return s;
}

// Feeds input in pieces of step bytes and reports the output or the first error.
std::string decode(const std::string& input, std::size_t step, std::size_t maxOut = 1u << 30) {
  auto decoder = GzipDecoder::create();
  if (!decoder) return "load error: " + decoder.error().text;
  std::string out;
  for (std::size_t i = 0; i < input.size(); i += step) {
    gvo::base::Status st = decoder->feed(std::string_view(input).substr(i, step), out, maxOut);
    if (!st) return "error: " + st.error().text;
    if (out.size() > maxOut) return "over: " + std::to_string(out.size());
  }
  if (gvo::base::Status st = decoder->finish(); !st) return "error: " + st.error().text;
  return out;
}

TEST(Gzip, DecodesWhateverTheChunking) {
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    EXPECT_EQ(decode(kHello, step), hello()) << step;
    EXPECT_TRUE(decode(kZeros, step) == std::string(100000, '\0'))
        << step << ": " << decode(kZeros, step).size() << " bytes";
    EXPECT_EQ(decode(kHello + kHello, step), hello() + hello()) << "two members, step " << step;
  }
  EXPECT_EQ(decode("", 1), "");
}

TEST(Gzip, BrokenStreamsGiveTheCause) {
  std::string badCrc = kHello;
  badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 0x55);
  std::string badLength = kHello;
  badLength[badLength.size() - 1] = static_cast<char>(badLength[badLength.size() - 1] ^ 0x01);
  std::string badBlock = kHello.substr(0, 10) + "\xff\xff\xff\xff" + std::string(8, '\0');
  struct Case {
    const char* name;
    std::string input;
    const char* want;
  };
  const Case cases[] = {
      {"not gzip", "plain text, not compressed", "error: gzip: invalid header"},
      {"cut in the header", kHello.substr(0, 5), "error: unexpected EOF"},
      {"cut in the data", kHello.substr(0, kHello.size() / 2), "error: unexpected EOF"},
      {"cut in the trailer", kHello.substr(0, kHello.size() - 3), "error: unexpected EOF"},
      {"checksum", badCrc, "error: gzip: invalid checksum"},
      {"length", badLength, "error: gzip: invalid checksum"},
      {"garbage after a member", kHello + "xyz", "error: gzip: invalid header"},
      {"second member cut", kHello + kHello.substr(0, 4), "error: unexpected EOF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.input, 3), c.want) << c.name;
  }
  std::string corrupt = decode(badBlock, 64);
  EXPECT_TRUE(corrupt.starts_with("error: flate: corrupt input")) << corrupt;
}

TEST(Gzip, StopsSoonAfterTheOutputLimit) {
  // One feed of the whole stream must not inflate everything once past the limit.
  std::string out = decode(kZeros, kZeros.size(), 1000);
  ASSERT_TRUE(out.starts_with("over: ")) << out;
  EXPECT_LE(std::stoul(out.substr(6)), 1000u + 16384u);
}

}  // namespace
