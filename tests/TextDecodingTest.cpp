#include "TextDecoding.h"

#include <gtest/gtest.h>

#include <string>

#include "TestNames.h"
#include "Utf16Text.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct CharsetCase {
  const char* name;
  std::string contentType;
  std::string charset;
};

class TextDecodingCharsetTest : public testing::TestWithParam<CharsetCase> {};

TEST_P(TextDecodingCharsetTest, ReadsTheCharsetParameter) {
  EXPECT_EQ(TextDecoding::CharsetOf(GetParam().contentType), GetParam().charset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextDecodingCharsetTest,
    testing::Values(
        CharsetCase{"None", "application/json", ""},
        CharsetCase{"Empty", "", ""},
        CharsetCase{"Plain", "text/plain; charset=ISO-8859-1", "ISO-8859-1"},
        CharsetCase{"NameAnyCase", "text/plain;CharSet=utf-8", "utf-8"},
        CharsetCase{"Spaces", "text/plain ;  charset = latin1  ; x=y", "latin1"},
        CharsetCase{"Quoted", "text/plain; charset=\"utf-16\"", "utf-16"},
        CharsetCase{"QuotedWithSemicolon", "a/b; x=\"1;charset=no\"; charset=l1", "l1"},
        CharsetCase{"AfterOtherParameter", "text/html; q=1; charset=cp1252", "cp1252"},
        CharsetCase{"ParameterWithoutValue", "text/html; foo; charset=ascii", "ascii"},
        CharsetCase{"SimilarName", "text/html; xcharset=ascii", ""},
        CharsetCase{"EmptyValue", "text/html; charset=", ""},
        CharsetCase{"NoParameters", "text/html;", ""}),
    testsupport::CaseName());

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string contentType;
  std::string text;
};

class TextDecodingDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(TextDecodingDecodeTest, DecodesToValidUtf8) {
  const std::string text = TextDecoding::DecodeBody(GetParam().bytes, GetParam().contentType);
  EXPECT_EQ(text, GetParam().text);
  EXPECT_TRUE(Utf16Text::IsValidUtf8(text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextDecodingDecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", "text/plain; charset=utf-16", ""},
        DecodeCase{"Utf8Default", "caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
        DecodeCase{"Utf8BomSkipped", "\xEF\xBB\xBF{}", "", "{}"},
        DecodeCase{"Utf8NamedBomSkipped", "\xEF\xBB\xBFok", "text/plain; charset=UTF8", "ok"},
        DecodeCase{"InvalidUtf8PerByte", "a\xFF\xE2\x82", "", "a" + kFffd + kFffd + kFffd},
        DecodeCase{"Latin1", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
        DecodeCase{"Latin1C1Controls", "\x80", "text/plain; charset=latin1", "\xC2\x80"},
        DecodeCase{"QuotedCharset", "caf\xE9", "text/plain; charset=\"iso-8859-1\"",
                   "caf\xC3\xA9"},
        DecodeCase{"Utf16WithBomBe", std::string("\xFE\xFF\0h\0i", 6),
                   "text/plain; charset=utf-16", "hi"},
        DecodeCase{"Utf16WithBomLe", std::string("\xFF\xFEh\0i\0", 6),
                   "text/plain; charset=UTF-16", "hi"},
        DecodeCase{"Utf16WithoutBomIsLittle", std::string("h\0i\0", 4),
                   "text/plain; charset=utf-16", "hi"},
        DecodeCase{"Utf16BeBomStripped", std::string("\xFE\xFF\0h", 4),
                   "text/plain; charset=UTF-16BE", "h"},
        DecodeCase{"Utf16LeBomStripped", std::string("\xFF\xFEh\0", 4),
                   "text/plain; charset=utf-16le", "h"},
        DecodeCase{"Utf16OddByte", std::string("h\0i", 3), "text/plain; charset=utf-16le",
                   "h" + kFffd},
        DecodeCase{"Utf16LoneSurrogateMiddle", std::string("\x00\xD8h\0", 4),
                   "text/plain; charset=utf-16le", kFffd + "h"},
        DecodeCase{"Utf16LoneSurrogateAtEnd", std::string("h\0\x00\xD8", 4),
                   "text/plain; charset=utf-16le", "h" + kFffd},
        DecodeCase{"Utf32BadUnit", std::string("\0\0\0h\0\x11\0\0\0\0\0i", 12),
                   "text/plain; charset=utf-32be", "h" + kFffd + "i"},
        DecodeCase{"Cp1252Undefined", "a\x81" "b\x80", "text/plain; charset=windows-1252",
                   "a" + kFffd + "b\xE2\x82\xAC"},
        DecodeCase{"AsciiHighByte", "a\xE9", "text/plain; charset=us-ascii", "a" + kFffd},
        DecodeCase{"UnknownCharsetIsUtf8", "caf\xC3\xA9\xFF", "text/plain; charset=x-unknown",
                   "caf\xC3\xA9" + kFffd},
        // Exactly one mark is skipped, whether iconv's decoder takes it or not.
        DecodeCase{"Utf16TwoMarksLe", std::string("\xFF\xFE\xFF\xFEh\0", 6),
                   "text/plain; charset=utf-16", "\xEF\xBB\xBFh"},
        DecodeCase{"Utf16TwoMarksBe", std::string("\xFE\xFF\xFE\xFF\0h", 6),
                   "text/plain; charset=UTF-16", "\xEF\xBB\xBFh"},
        DecodeCase{"Utf16MarkThenNul", std::string("\xFF\xFE\0\0", 4),
                   "text/plain; charset=utf-16", std::string("\0", 1)},
        DecodeCase{"Utf16LeTwoMarks", std::string("\xFF\xFE\xFF\xFEh\0", 6),
                   "text/plain; charset=utf-16le", "\xEF\xBB\xBFh"},
        DecodeCase{"Utf32WithMark", std::string("\xFF\xFE\0\0h\0\0\0", 8),
                   "text/plain; charset=utf-32", "h"},
        DecodeCase{"Utf32TwoMarks", std::string("\0\0\xFE\xFF\0\0\xFE\xFF\0\0\0h", 12),
                   "text/plain; charset=utf-32", "\xEF\xBB\xBFh"},
        DecodeCase{"Utf32BeTwoMarks", std::string("\0\0\xFE\xFF\0\0\xFE\xFF\0\0\0h", 12),
                   "text/plain; charset=utf-32be", "\xEF\xBB\xBFh"},
        DecodeCase{"Utf7Mark", "+/v8-hi", "text/plain; charset=utf-7", "hi"},
        DecodeCase{"Utf7TwoMarks", "+/v8-+/v8-h", "text/plain; charset=utf-7", "\xEF\xBB\xBFh"},
        DecodeCase{"Utf8NamedTwoMarks", "\xEF\xBB\xBF\xEF\xBB\xBFok", "text/plain; charset=utf-8",
                   "\xEF\xBB\xBFok"},
        DecodeCase{"SniffUtf16Le", std::string("\xFF\xFEh\0\xE9\0", 6), "", "h\xC3\xA9"},
        DecodeCase{"SniffUtf16Be", std::string("\xFE\xFF\0h\0\xE9", 6), "application/json",
                   "h\xC3\xA9"},
        DecodeCase{"SniffKeepsSecondMark", std::string("\xFE\xFF\xFE\xFF\0h", 6), "",
                   "\xEF\xBB\xBFh"},
        DecodeCase{"NulsPassThrough", std::string("a\0b", 3), "", std::string("a\0b", 3)}),
    testsupport::CaseName());

TEST(TextDecodingTest, LargeBodies) {
  // Bodies of several megabytes, through both the iconv and the UTF-8 path.
  std::string latin1(5 * 1024 * 1024, '\xE9');
  latin1[0] = 'x';
  const std::string fromLatin1 = TextDecoding::DecodeBody(latin1, "text/plain; charset=latin1");
  ASSERT_EQ(fromLatin1.size(), 1 + 2 * (latin1.size() - 1));
  EXPECT_EQ(fromLatin1.substr(0, 3), "x\xC3\xA9");

  std::string utf8(5 * 1024 * 1024, 'a');
  utf8[100] = '\xFF';
  const std::string fromUtf8 = TextDecoding::DecodeBody(utf8, "");
  ASSERT_EQ(fromUtf8.size(), utf8.size() + 2);
  EXPECT_EQ(fromUtf8.substr(100, 3), kFffd);
}

}  // namespace
