/*
 * Checks conversion between UTF-8 and UTF-16 and the white-space tests on both. One table of byte
 * strings drives decoding, unit counting, re-encoding, repair and validation together, so the five
 * must agree on each input. Separate tests cover what no row holds: unpaired surrogates going back
 * to UTF-8, and the exact set of white-space units.
 */
#include "Utf16Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestNames.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
  const char* name;
  // A std::string rather than a char pointer, so that the NulKept row can carry all three of its
  // bytes.
  std::string input;
  std::u16string decoded;
};

class Utf16TextDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf16TextDecodeTest, DecodesAndReplacesEachBadByte) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Utf16Text::FromUtf8(c.input), c.decoded);
  // The length counts UTF-16 units, not code points or bytes: F0 9F 98 80 is four bytes and one
  // code point, but has length 2.
  EXPECT_EQ(Utf16Text::Length(c.input), c.decoded.size());
  // Re-encoding the decoded text is exactly the repaired input.
  EXPECT_EQ(Utf16Text::ToUtf8(c.decoded), Utf16Text::MakeValidUtf8(c.input));
  // Validity is derived from the expected text, so a row whose input really encodes U+FFFD (EF BF
  // BD) would break this check: it is valid UTF-8.
  const bool valid = c.decoded.find(u'\uFFFD') == std::u16string::npos;
  EXPECT_EQ(Utf16Text::IsValidUtf8(c.input), valid);
}

// Replacement is per byte, not per broken sequence: the cut-off E2 82 gives two U+FFFD, and ED A0
// 80 gives three.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16TextDecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", u""},
        DecodeCase{"Ascii", "abc", u"abc"},
        DecodeCase{"NulKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        DecodeCase{"TwoByte", "caf\xC3\xA9", u"caf\u00E9"},
        DecodeCase{"ThreeByte", "\xE2\x82\xAC", u"\u20AC"},
        DecodeCase{"FourByteIsPair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        DecodeCase{"MaxCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        DecodeCase{"AboveMax", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"OverlongTwo", "\xC0\x80", u"\uFFFD\uFFFD"},
        DecodeCase{"OverlongThree", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"TruncatedAtEnd", "a\xE2\x82", u"a\uFFFD\uFFFD"},
        DecodeCase{"TruncatedBeforeAscii", "\xE2\x82z", u"\uFFFD\uFFFDz"},
        DecodeCase{"StrayContinuation", "\x80x", u"\uFFFDx"},
        DecodeCase{"Latin1Byte", "caf\xE9", u"caf\uFFFD"},
        DecodeCase{"InvalidLeads", "\xF5\xFF", u"\uFFFD\uFFFD"}),
    testsupport::CaseName());

TEST(Utf16TextTest, ToUtf8ReplacesUnpairedSurrogates) {
  const std::u16string lone_high = {u'a', char16_t(0xD83D), u'b'};
  const std::u16string lone_low = {char16_t(0xDE00)};
  const std::u16string reversed = {char16_t(0xDE00), char16_t(0xD83D)};
  const std::u16string high_at_end = {char16_t(0xD83D)};
  EXPECT_EQ(Utf16Text::ToUtf8(lone_high), "a" + kFffd + "b");
  EXPECT_EQ(Utf16Text::ToUtf8(lone_low), kFffd);
  EXPECT_EQ(Utf16Text::ToUtf8(reversed), kFffd + kFffd);
  EXPECT_EQ(Utf16Text::ToUtf8(high_at_end), kFffd);
  EXPECT_EQ(Utf16Text::ToUtf8(u"\U0001F600\u00E9"), "\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(Utf16TextTest, WhiteSpaceIsTheUnicodeSet) {
  // 0x2000 and 0x200A are the two ends of a run of space characters.
  const std::vector<char16_t> white = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0,
                                       0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                                       0x205F, 0x3000};
  for (char16_t unit : white) EXPECT_TRUE(Utf16Text::IsWhiteSpace(unit)) << int(unit);
  // Near misses: zero-width space, BOM, separators that are not White_Space.
  const std::vector<char16_t> other = {0x08, 0x0E, 0x1F, 0x21, 0x200B, 0x180E, 0xFEFF, 0x2060};
  for (char16_t unit : other) EXPECT_FALSE(Utf16Text::IsWhiteSpace(unit)) << int(unit);
}

TEST(Utf16TextTest, IsBlank) {
  EXPECT_TRUE(Utf16Text::IsBlank(""));
  EXPECT_TRUE(Utf16Text::IsBlank(" \t\r\n"));
  EXPECT_TRUE(Utf16Text::IsBlank("\xC2\xA0\xE3\x80\x80"));  // NBSP, ideographic space
  EXPECT_FALSE(Utf16Text::IsBlank(" x "));
  EXPECT_FALSE(Utf16Text::IsBlank("\xE2\x80\x8B"));  // zero-width space
  // The explicit length keeps the NUL; a plain "\0" would become an empty string, which counts as
  // blank.
  EXPECT_FALSE(Utf16Text::IsBlank(std::string("\0", 1)));
  EXPECT_FALSE(Utf16Text::IsBlank("\xA0"));  // a lone byte is U+FFFD, not NBSP
}

}  // namespace
