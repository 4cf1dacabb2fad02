/*
 * Runs Base64Url::Decode over a table of inputs, each paired with the bytes it must give or with
 * none where it must refuse. The cases cover the alphabet, white space, padding and the size of
 * the last group.
 */
#include "Base64Url.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "TestNames.h"

namespace {

using testsupport::CaseName;

struct DecodeCase {
  const char* name;
  std::string input;
  // A present but empty string differs from none: empty input, white space alone and padding alone
  // succeed with no bytes.
  std::optional<std::string> expected;  // none: refused
};

class Base64UrlDecodeTest : public testing::TestWithParam<DecodeCase> {};

// Comparing the optionals as a whole checks refusal and content together, so an empty result
// cannot pass for a refusal.
TEST_P(Base64UrlDecodeTest, DecodesOrRefuses) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Base64Url::Decode(c.input), c.expected) << "input: " << c.input;
}

// In "QQ" each Q stands for 16, giving the bits 010000 010000: the first eight are 0x41, "A", and
// four are left over. "QR" differs only in those four, so it decodes to "A" too. "-_-_" is 62, 63,
// 62, 63, which regroups into FB FF BF. A last group of one character holds six bits, too few for
// a byte, and is refused however much padding follows. Texts with a NUL byte are built with an
// explicit length (48 is 64 / 4 * 3), as they would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64UrlDecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", std::string()},
        DecodeCase{"OnlyWhiteSpace", " \t\r\n", std::string()},
        DecodeCase{"FullGroup", "QUJD", std::string("ABC")},
        DecodeCase{"TwoGroups", "QUJDREVG", std::string("ABCDEF")},
        DecodeCase{"OneByteUnpadded", "QQ", std::string("A")},
        DecodeCase{"OneBytePadded", "QQ==", std::string("A")},
        DecodeCase{"OneBytePartialPadding", "QQ=", std::string("A")},
        DecodeCase{"TwoBytesUnpadded", "QUI", std::string("AB")},
        DecodeCase{"TwoBytesPadded", "QUI=", std::string("AB")},
        DecodeCase{"UrlAlphabet", "-_-_", std::string("\xfb\xff\xbf")},
        DecodeCase{"AllSixtyFour",
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                   std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93"
                               "\x51\x55\x97\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7"
                               "\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb"
                               "\xf3\xdf\xbf",
                               48)},
        DecodeCase{"WhiteSpaceAnywhere", " Q\tU\r\nJ D ", std::string("ABC")},
        DecodeCase{"WhiteSpaceAmongPadding", "QQ= =\n", std::string("A")},
        DecodeCase{"NonZeroTrailingBitsKept", "QR", std::string("A")},
        DecodeCase{"Plus", "QU+D", std::nullopt},
        DecodeCase{"Slash", "QU/D", std::nullopt},
        DecodeCase{"OtherCharacter", "QU*D", std::nullopt},
        DecodeCase{"VerticalTabIsNotSkipped", "QU\vJD", std::nullopt},
        DecodeCase{"NulByte", std::string("QU\0D", 4), std::nullopt},
        DecodeCase{"DataAfterPadding", "QQ==QUJD", std::nullopt},
        DecodeCase{"DataBetweenPadding", "QQ=A=", std::nullopt},
        DecodeCase{"LastGroupOfOne", "QUJDR", std::nullopt},
        DecodeCase{"SingleCharacter", "Q", std::nullopt},
        DecodeCase{"SingleCharacterPadded", "Q===", std::nullopt},
        DecodeCase{"LastGroupOfOneLongPadding", "QUJDR=====", std::nullopt},
        DecodeCase{"DataAfterLongPadding", "e30==e", std::nullopt},
        DecodeCase{"AlphabetAfterPadding", "e30==+", std::nullopt},
        // More "=" than the last group lacks is still only padding.
        DecodeCase{"LongerPaddingAfterThree", "e30==", std::string("{}")},
        DecodeCase{"LongerPaddingWithWhiteSpace", "e30= =\t=\r\n", std::string("{}")},
        DecodeCase{"ThreePaddingCharacters", "QQ===", std::string("A")},
        DecodeCase{"PaddingOnCompleteGroup", "QUJD=", std::string("ABC")},
        DecodeCase{"PaddingAlone", "==", std::string()}),
    CaseName());

}  // namespace
