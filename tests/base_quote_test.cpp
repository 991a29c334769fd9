/*
 * Checks how text is escaped, for strings and for single code points. Two tables pin exact
 * results. isPrintable, whose answer decides between copying and escaping, is then compared with
 * chosen boundaries and with the system's Unicode data. The last two tests also sweep over many
 * inputs and use hasRawControl to check that no control byte reaches the output.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tests/test_requirements.h"

namespace {

struct QuoteCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  // A std::string can hold a zero byte: the Nul row builds it by length, as the literal "\0" would
  // convert to an empty string.
  std::string input;
  std::string expected;
};

std::string printCase(const testing::TestParamInfo<QuoteCase>& info) {
  return info.param.name;
}

class QuoteTable : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTable, EscapesLikeGoQ) {
  EXPECT_EQ(gvo::base::quote(GetParam().input), GetParam().expected);
}

// ASCII results are raw strings, where \x00 is four characters. Results that keep UTF-8 bytes need
// ordinary literals, where \xc3 is one byte and \\xc3 is four characters. A hex escape takes in
// every hex digit after it, so z can follow \x97 directly but an a could not.
INSTANTIATE_TEST_SUITE_P(
    Quote, QuoteTable,
    testing::Values(
        // Plain text and the two characters that always get a backslash.
        QuoteCase{"Empty", "", R"("")"}, QuoteCase{"Plain", "abc XYZ 09", R"("abc XYZ 09")"},
        QuoteCase{"DoubleQuote", "say \"hi\"", R"("say \"hi\"")"},
        QuoteCase{"Backslash", "a\\b", R"("a\\b")"},
        QuoteCase{"SingleQuoteUnchanged", "it's", R"("it's")"},
        // Bytes 7..13 by letter.
        QuoteCase{"LetterEscapes", "\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
        QuoteCase{"Tab", "a\tb", R"("a\tb")"},
        // Other controls and DEL as \x.
        QuoteCase{"Nul", std::string(1, '\0'), R"("\x00")"},
        QuoteCase{"Byte01", "\x01", R"("\x01")"}, QuoteCase{"Byte06", "\x06", R"("\x06")"},
        QuoteCase{"Byte0e", "\x0e", R"("\x0e")"}, QuoteCase{"Escape", "\x1b[0m", R"("\x1b[0m")"},
        QuoteCase{"Byte1f", "\x1f", R"("\x1f")"}, QuoteCase{"Del", "\x7f", R"("\x7f")"},
        // Valid UTF-8 that is printable stays as it is.
        QuoteCase{"LatinSmallEAcute", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        QuoteCase{"CjkIdeograph", "\xe6\x97\xa5", "\"\xe6\x97\xa5\""},
        QuoteCase{"Emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        QuoteCase{"CombiningMark", "e\xcc\x81", "\"e\xcc\x81\""},
        QuoteCase{"EncodedReplacementChar", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        // Valid but not printable: \u below U+10000, \U above.
        QuoteCase{"C1Control", "\xc2\x80", R"("\u0080")"},
        QuoteCase{"NoBreakSpace", "\xc2\xa0", R"("\u00a0")"},
        QuoteCase{"SoftHyphen", "\xc2\xad", R"("\u00ad")"},
        QuoteCase{"ZeroWidthSpace", "\xe2\x80\x8b", R"("\u200b")"},
        QuoteCase{"LineSeparator", "\xe2\x80\xa8", R"("\u2028")"},
        QuoteCase{"IdeographicSpace", "\xe3\x80\x80", R"("\u3000")"},
        QuoteCase{"PrivateUse", "\xee\x80\x80", R"("\ue000")"},
        QuoteCase{"Unassigned", "\xcd\xb8", R"("\u0378")"},
        QuoteCase{"ByteOrderMark", "\xef\xbb\xbf", R"("\ufeff")"},
        QuoteCase{"Noncharacter", "\xef\xbf\xbf", R"("\uffff")"},
        QuoteCase{"PlaneFifteenPrivateUse", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
        QuoteCase{"LanguageTag", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
        QuoteCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        // Invalid UTF-8: every offending byte on its own, the rest decoded normally.
        QuoteCase{"ByteFf", "\xff", R"("\xff")"},
        QuoteCase{"LoneContinuation", "a\x80z", R"("a\x80z")"},
        QuoteCase{"TruncatedTwoByte", "\xc3", R"("\xc3")"},
        QuoteCase{"TruncatedThreeByte", "\xe6\x97z", R"("\xe6\x97z")"},
        QuoteCase{"TruncatedFourByteAtEnd", "\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
        QuoteCase{"LeadFollowedByLead", "\xc3\xc3\xa9", "\"\\xc3\xc3\xa9\""},
        QuoteCase{"OverlongSlash", "\xc0\xaf", R"("\xc0\xaf")"},
        QuoteCase{"OverlongC1", "\xc1\xbf", R"("\xc1\xbf")"},
        QuoteCase{"OverlongThreeByte", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
        QuoteCase{"OverlongFourByte", "\xf0\x8f\xbf\xbf", R"("\xf0\x8f\xbf\xbf")"},
        QuoteCase{"Surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        QuoteCase{"LastSurrogate", "\xed\xbf\xbf", R"("\xed\xbf\xbf")"},
        QuoteCase{"BeforeSurrogates", "\xed\x9f\xbf", R"("\ud7ff")"},
        QuoteCase{"AboveMaxCodePoint", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        QuoteCase{"LeadByteF5", "\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
        QuoteCase{"Mixed", "x\xff\xc3\xa9\t\"", "\"x\\xff\xc3\xa9\\t\\\"\""}),
    printCase);

struct CharCase {
  const char* name;
  char32_t input;
  std::string expected;
};

class QuoteCharTable : public testing::TestWithParam<CharCase> {};

// quoteChar takes a code point, not a byte: 0xC3 is U+00C3 and comes out as the bytes C3 83, where
// quote would escape a lone C3 as \xc3. Surrogates and values above 0x10FFFF can't be encoded, so
// U+FFFD, the bytes EF BF BD, stands in for them.
TEST_P(QuoteCharTable, EscapesOneCodePoint) {
  EXPECT_EQ(gvo::base::quoteChar(GetParam().input), GetParam().expected);
}

std::string printCharCase(const testing::TestParamInfo<CharCase>& info) {
  return info.param.name;
}

// The reverse of the string table: here the single quote gets the backslash and the double quote
// stays.
INSTANTIATE_TEST_SUITE_P(
    QuoteChar, QuoteCharTable,
    testing::Values(CharCase{"Letter", U'x', "'x'"}, CharCase{"Digit", U'7', "'7'"},
                    CharCase{"Space", U' ', "' '"}, CharCase{"SingleQuote", U'\'', R"('\'')"},
                    CharCase{"DoubleQuoteUnchanged", U'"', R"('"')"},
                    CharCase{"Backslash", U'\\', R"('\\')"}, CharCase{"Nul", 0, R"('\x00')"},
                    CharCase{"Byte01", 1, R"('\x01')"}, CharCase{"Bell", 7, R"('\a')"},
                    CharCase{"Tab", U'\t', R"('\t')"}, CharCase{"CarriageReturn", 13, R"('\r')"},
                    CharCase{"Escape", 0x1b, R"('\x1b')"}, CharCase{"Del", 0x7f, R"('\x7f')"},
                    CharCase{"C1First", 0x80, R"('\u0080')"},
                    CharCase{"C1Last", 0x9f, R"('\u009f')"},
                    CharCase{"NoBreakSpace", 0xa0, R"('\u00a0')"},
                    CharCase{"WidenedByteC3", 0xc3, "'\xc3\x83'"},
                    CharCase{"WidenedByteFf", 0xff, "'\xc3\xbf'"},
                    CharCase{"Emoji", 0x1F600, "'\xf0\x9f\x98\x80'"},
                    CharCase{"PlaneFifteenPrivateUse", 0xF0000, R"('\U000f0000')"},
                    CharCase{"Surrogate", 0xD800, "'\xef\xbf\xbd'"},
                    CharCase{"AboveMaxCodePoint", 0x110000, "'\xef\xbf\xbd'"},
                    CharCase{"Huge", 0xFFFFFFFF, "'\xef\xbf\xbd'"}),
    printCharCase);

TEST(QuotePrintable, CategoryBoundaries) {
  struct Spot {
    char32_t c;
    bool printable;
  };
  // Many entries sit on both sides of a change: U+0377 is assigned and U+0378 is not. Unicode may
  // assign such gaps later, so new data can call for changes here. The last two values lie above
  // U+10FFFF and must still give false.
  const Spot spots[] = {
      {0x1F, false},     {0x20, true},      {0x7E, true},        {0x7F, false},
      {0x9F, false},     {0xA0, false},     {0xA1, true},        {0xAD, false},
      {0x0300, true},    {0x0377, true},    {0x0378, false},     {0x0379, false},
      {0x037A, true},    {0x0600, false},   {0x1680, false},     {0x200B, false},
      {0x2028, false},   {0x2029, false},   {0x3000, false},     {0x3400, true},
      {0x4DBF, true},    {0x9FFF, true},    {0xD7A3, true},      {0xD800, false},
      {0xDFFF, false},   {0xE000, false},   {0xF8FF, false},     {0xF900, true},
      {0xFEFF, false},   {0xFFFC, true},    {0xFFFD, true},      {0xFFFE, false},
      {0xFFFF, false},   {0x10000, true},   {0x1F600, true},     {0x20000, true},
      {0x2A6DF, true},   {0x2A6E0, false},  {0xE0001, false},    {0xE0100, true},
      {0xE01EF, true},   {0xE01F0, false},  {0xF0000, false},    {0x10FFFD, false},
      {0x10FFFF, false}, {0x110000, false}, {0xFFFFFFFF, false},
  };
  for (const Spot& s : spots) {
    EXPECT_EQ(gvo::base::isPrintable(s.c), s.printable)
        << std::hex << "U+" << static_cast<unsigned>(s.c);
  }
}

// Reads the general category of every code point from the system's copy of the Unicode data,
// expanding the "<..., First>"/"<..., Last>" pairs; unlisted code points stay "Cn".
std::vector<std::string> readCategories(std::ifstream& in) {
  // One entry for each value up to U+10FFFF, so a code point is its own index. "Cn" means
  // unassigned, which the test below counts as not printable.
  std::vector<std::string> categories(0x110000, "Cn");
  std::string line;
  unsigned long rangeStart = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code, name, category;
    if (!std::getline(fields, code, ';') || !std::getline(fields, name, ';') ||
        !std::getline(fields, category, ';')) {
      continue;
    }
    const unsigned long cp = std::stoul(code, nullptr, 16);
    if (name.ends_with(", First>")) {
      // A range is filled only when its Last line gives the end: with First at 3400 and Last at
      // 4DBF, entries 0x3400 to 0x4DBF, both included, get the category on the Last line.
      rangeStart = cp;
      continue;
    }
    const unsigned long first = name.ends_with(", Last>") ? rangeStart : cp;
    for (unsigned long c = first; c <= cp; ++c) categories[c] = category;
  }
  return categories;
}

// Checks the generated table against the data it was made from, for every code point.
TEST(QuotePrintable, MatchesUnicodeDataForEveryCodePoint) {
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  if (!in) {
    GVO_MISSING("/usr/share/unicode/UnicodeData.txt is not there (Debian package unicode-data)");
  }
  const std::vector<std::string> categories = readCategories(in);
  int mismatches = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    const char major = categories[c][0];
    // Letters, marks, numbers, punctuation and symbols are printable. Of the separators only the
    // ASCII space is, so U+00A0, category Zs, must give false.
    const bool expected =
        c == 0x20 || major == 'L' || major == 'M' || major == 'N' || major == 'P' || major == 'S';
    // The count goes up only on a difference and runs on past ten, where the listing stops: with
    // 12 differences, ten are listed and the final check shows 12.
    if (gvo::base::isPrintable(c) != expected && ++mismatches <= 10) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << " category "
                    << categories[c];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Bytes from 0x80 up pass, as printable text contains them: the emoji F0 9F 98 80 has three
// between 0x80 and 0x9F.
bool hasRawControl(const std::string& s) {
  for (const char ch : s) {
    // Where char is signed, byte 0x80 is -128 and would count as below 0x20 without this cast.
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

std::string encodeUtf8(char32_t c) {
  std::string out;
  gvo::base::appendUtf8(out, c);
  return out;
}

TEST(QuoteProperty, OutputNeverContainsRawControls) {
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    const std::string q = gvo::base::quote(in);
    EXPECT_FALSE(hasRawControl(q)) << "byte " << b;
    // The same number is a raw byte for quote but a code point here: 0x80 is invalid UTF-8 there
    // and U+0080 here.
    EXPECT_FALSE(hasRawControl(gvo::base::quoteChar(static_cast<char32_t>(b)))) << "byte " << b;
    // A lone byte either stands unchanged or is escaped; ASCII letters must stay as they are.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      EXPECT_EQ(q, "\"" + in + "\"");
    }
  }
  // Every code point in steps that hit each plane and the C0/C1/format/separator areas.
  for (char32_t c = 0; c < 0x110000; c += (c < 0x3000 ? 1 : 97)) {
    // Surrogates have no valid UTF-8 form, so there is no text to quote.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string in = encodeUtf8(c);
    EXPECT_FALSE(hasRawControl(gvo::base::quote(in)))
        << std::hex << "U+" << static_cast<unsigned>(c);
    // With a stray continuation byte right behind it, the code point must end where its own bytes
    // end, and 80 must be escaped by itself.
    EXPECT_FALSE(hasRawControl(gvo::base::quote("a" + in + "\x80")))
        << std::hex << "U+" << static_cast<unsigned>(c);
    EXPECT_FALSE(hasRawControl(gvo::base::quoteChar(c)))
        << std::hex << "U+" << static_cast<unsigned>(c);
    // Printable text is copied as it is; anything else comes out as an ASCII escape.
    if (gvo::base::isPrintable(c) && c != U'"' && c != U'\\') {
      EXPECT_EQ(gvo::base::quote(in), "\"" + in + "\"")
          << std::hex << "U+" << static_cast<unsigned>(c);
    } else if (c >= 0x80) {
      const std::string q = gvo::base::quote(in);
      EXPECT_TRUE(std::all_of(q.begin(), q.end(),
                              [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
          << std::hex << "U+" << static_cast<unsigned>(c);
    }
  }
}

// Double quotes stay as they are, but a backslash is still doubled; otherwise text that spells out
// \x1b would look the same as an escaped ESC byte.
TEST(EscapeUnprintable, LikeQuoteWithoutTheQuotes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"404 Not Found", "404 Not Found"},
      {"say \"hi\"", "say \"hi\""},
      {"a\\b", R"(a\\b)"},
      {"404 \x1b]0;owned\x07\x1b[2J", R"(404 \x1b]0;owned\a\x1b[2J)"},
      {"tab\there\r\n", R"(tab\there\r\n)"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"csi \xc2\x9b 8-bit \x9b", R"(csi \u009b 8-bit \x9b)"},
      {"rtl \xe2\x80\xae", R"(rtl \u202e)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gvo::base::escapeUnprintable(c.input), c.expected) << c.expected;
  }
  for (int b = 0; b < 256; ++b) {
    EXPECT_FALSE(hasRawControl(gvo::base::escapeUnprintable(std::string(1, static_cast<char>(b)))))
        << "byte " << b;
  }
}

}  // namespace
