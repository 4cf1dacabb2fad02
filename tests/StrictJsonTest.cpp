#include "StrictJson.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::string Nested(int levels, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// Objects only: {"a":{"a":...{}...}}.
std::string NestedObjects(int levels) {
  return Nested(levels - 1, "{\"a\":", "}").insert(static_cast<std::size_t>(levels - 1) * 5, "{}");
}

// An object at the root, then levels - 1 arrays inside it.
std::string NestedInObject(int levels) {
  return "{\"a\":" + Nested(levels - 1, "[", "]") + "}";
}

struct AcceptCase {
  const char* name;
  std::string text;
  bool accepted;
};

class StrictJsonAcceptTest : public testing::TestWithParam<AcceptCase> {};

TEST_P(StrictJsonAcceptTest, AcceptsOnlyStrictObjects) {
  EXPECT_EQ(ParseJsonObject(GetParam().text).has_value(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonAcceptTest,
    testing::Values(
        AcceptCase{"EmptyObject", "{}", true},
        AcceptCase{"SurroundingWhiteSpace", " \r\n\t{} \n", true},
        AcceptCase{"Utf8BomAccepted", "\xEF\xBB\xBF{}", true},
        AcceptCase{"Depth64Objects", NestedObjects(64), true},
        AcceptCase{"Depth65Objects", NestedObjects(65), false},
        AcceptCase{"Depth64Mixed", NestedInObject(64), true},
        AcceptCase{"Depth65Mixed", NestedInObject(65), false},
        AcceptCase{"VeryDeep", NestedInObject(100000), false},
        AcceptCase{"NulAfterRoot", std::string("{}\0{}", 5), false},
        AcceptCase{"NulInString", std::string("{\"a\":\"x\0\"}", 10), false},
        AcceptCase{"EscapedNulFine", "{\"a\":\"\\u0000\"}", true},
        AcceptCase{"LineComment", "{} // note", false},
        AcceptCase{"BlockComment", "{/* c */}", false},
        AcceptCase{"TrailingCommaObject", "{\"a\":1,}", false},
        AcceptCase{"TrailingCommaArray", "{\"a\":[1,]}", false},
        AcceptCase{"TrailingGarbage", "{} x", false},
        AcceptCase{"TwoDocuments", "{} {}", false},
        AcceptCase{"SingleQuotes", "{'a':1}", false},
        AcceptCase{"Empty", "", false},
        AcceptCase{"Blank", "  \n", false},
        AcceptCase{"TopArray", "[]", false},
        AcceptCase{"TopString", "\"x\"", false},
        AcceptCase{"TopNumber", "1", false},
        AcceptCase{"TopTrue", "true", false},
        AcceptCase{"TopNull", "null", false},
        AcceptCase{"InvalidUtf8InString", "{\"a\":\"caf\xE9\"}", false},
        AcceptCase{"InvalidUtf8InName", "{\"\xFF\":1}", false},
        // A flaw inside one value leaves the document valid.
        AcceptCase{"LoneHighSurrogate", "{\"a\":\"\\ud800\"}", true},
        AcceptCase{"LoneLowSurrogate", "{\"a\":[\"\\udfff\"]}", true},
        AcceptCase{"SurrogateInName", "{\"\\udc00\":1}", true},
        AcceptCase{"NumberOverflow", "{\"a\":1e400}", true},
        AcceptCase{"NegativeOverflow", "{\"a\":[-1e400]}", true},
        AcceptCase{"IntegerOf310Digits", "{\"a\":" + std::string(310, '9') + "}", true},
        // The escape after a lone half is still read by the grammar.
        AcceptCase{"BadEscapeAfterLoneHalf", "{\"a\":\"\\ud800\\uZZZZ\"}", false},
        AcceptCase{"CutEscapeAfterLoneHalf", "{\"a\":\"\\ud800\\u12\"}", false},
        AcceptCase{"NumberWithoutDigits", "{\"a\":-}", false},
        AcceptCase{"LeadingZero", "{\"a\":01}", false},
        AcceptCase{"FractionWithoutDigits", "{\"a\":1.}", false},
        AcceptCase{"ExponentWithoutDigits", "{\"a\":1e+}", false},
        // Too large for a double whatever the digits around the point.
        AcceptCase{"OverflowAfterFractionZeros", "{\"a\":0.001e400}", true},
        AcceptCase{"OverflowWithNegativeExponent", "{\"a\":" + std::string(400, '9') + "e-50}",
                   true},
        // Either side of the first value that rounds to infinity.
        AcceptCase{"LargestDouble", "{\"a\":1.7976931348623157e308}", true},
        AcceptCase{"JustPastTheLargestDouble", "{\"a\":1.7976931348623159e308}", true},
        AcceptCase{"OverflowAsFraction", "{\"a\":0.18e310}", true},
        AcceptCase{"Underflow", "{\"a\":1e-400}", true},
        // Only whole number tokens are read as too large, so a broken one
        // stays broken.
        AcceptCase{"OverflowAfterLeadingZero", "{\"a\":01e400}", false},
        AcceptCase{"OverflowAfterCutFraction", "{\"a\":1.e400}", false},
        AcceptCase{"OverflowThenLetter", "{\"a\":1e400x}", false},
        AcceptCase{"Utf16Bom", "\xFF\xFE{}", false}),
    [](const testing::TestParamInfo<AcceptCase>& param_info) { return param_info.param.name; });

struct IntCase {
  const char* name;
  std::string literal;
  std::optional<std::int64_t> value;
};

class StrictJsonInt64Test : public testing::TestWithParam<IntCase> {};

TEST_P(StrictJsonInt64Test, ReadsOnlyWholeNumbersThatFit) {
  const auto doc = ParseJsonObject("{\"n\":" + GetParam().literal + "}");
  ASSERT_TRUE(doc.has_value());
  const auto member = doc->Member("n");
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(member->AsInt64(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonInt64Test,
    testing::Values(
        IntCase{"Zero", "0", 0},
        IntCase{"NegativeZero", "-0", 0},
        IntCase{"Seconds", "1700000000", 1700000000},
        IntCase{"Negative", "-5", -5},
        IntCase{"Max", "9223372036854775807", INT64_MAX},
        IntCase{"AboveMax", "9223372036854775808", std::nullopt},
        IntCase{"UnsignedMax", "18446744073709551615", std::nullopt},
        IntCase{"Min", "-9223372036854775808", INT64_MIN},
        IntCase{"BelowMin", "-9223372036854775809", std::nullopt},
        IntCase{"Fraction", "1.0", std::nullopt},
        IntCase{"Exponent", "1.7e9", std::nullopt},
        IntCase{"BeyondDouble", "1e400", std::nullopt},
        IntCase{"BeyondDoubleNegative", "-1e400", std::nullopt},
        IntCase{"IntegerOf310Digits", std::string(310, '9'), std::nullopt},
        IntCase{"NegativeIntegerOf310Digits", "-" + std::string(310, '9'), std::nullopt},
        IntCase{"TinyExponent", "1e-400", std::nullopt},
        IntCase{"String", "\"5\"", std::nullopt},
        IntCase{"True", "true", std::nullopt},
        IntCase{"Null", "null", std::nullopt}),
    [](const testing::TestParamInfo<IntCase>& param_info) { return param_info.param.name; });

// What a string member reads as; U+FFFD stands for each unpaired surrogate.
struct StringCase {
  const char* name;
  std::string literal;  // the JSON string, quotes included
  std::string text;
};

class StrictJsonStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(StrictJsonStringTest, Unescapes) {
  const auto doc = ParseJsonObject("{\"s\":" + GetParam().literal + ",\"after\":\"x\"}");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->StringMember("s"), GetParam().text);
  EXPECT_EQ(doc->StringMember("after"), "x");
}

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonStringTest,
    testing::Values(
        StringCase{"Pair", R"("\ud83d\ude00")", kGrin},
        StringCase{"PairUpperCase", R"("\uD83D\uDE00")", kGrin},
        StringCase{"RawPair", "\"" + kGrin + "\"", kGrin},
        StringCase{"LoneHigh", R"("\ud800")", kFffd},
        StringCase{"LoneLow", R"("\udfff")", kFffd},
        StringCase{"ReversedPair", R"("\ude00\ud83d")", kFffd + kFffd},
        StringCase{"HighBeforePair", R"("\ud83d\ud83d\ude00")", kFffd + kGrin},
        StringCase{"PairBeforeLow", R"("\ud83d\ude00\ude00")", kGrin + kFffd},
        StringCase{"HighBeforeLetterEscape", R"("\ud800\u0041")", kFffd + "A"},
        StringCase{"HighBeforeOtherEscape", R"("\ud800\n")", kFffd + "\n"},
        StringCase{"HighBeforeText", R"("a\ud800b")", "a" + kFffd + "b"},
        StringCase{"HighAtEnd", R"("cut \ud83d")", "cut " + kFffd},
        StringCase{"ReplacementItself", R"("\ufffd")", kFffd},
        StringCase{"Escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        StringCase{"EscapedNul", R"("a\u0000b")", std::string("a\0b", 3)},
        // Inside a string a number is text, and an escaped backslash or quote
        // does not end the string or start an escape.
        StringCase{"NumberAfterEscapedQuote", R"("\"1e400\" \ud800")", "\"1e400\" " + kFffd},
        StringCase{"EscapedBackslashBeforeU", R"("\\ud800")", "\\ud800"}),
    [](const testing::TestParamInfo<StringCase>& param_info) { return param_info.param.name; });

TEST(StrictJsonTest, SurrogateInNameIsReplacedToo) {
  const auto doc = ParseJsonObject(R"({"\ud800":"lone","\ud83d\ude00":"pair"})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->StringMember(kFffd), "lone");
  EXPECT_EQ(doc->StringMember(kGrin), "pair");
}

TEST(StrictJsonTest, NumbersBeyondAnyRangeAreNumbersButNoStrings) {
  const auto doc = ParseJsonObject("{\"a\":1e400,\"b\":-1e400,\"c\":" + std::string(310, '1') +
                                   ",\"d\":\"read\"}");
  ASSERT_TRUE(doc.has_value());
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(doc->Member(name).has_value()) << name;
    EXPECT_EQ(doc->Member(name)->kind(), JsonValue::Kind::Number) << name;
    EXPECT_FALSE(doc->StringMember(name).has_value()) << name;
  }
  EXPECT_EQ(doc->StringMember("d"), "read");
}

// Values are stored one after the other, so every lookup has to step over
// whatever the members before it hold.
struct SkipCase {
  const char* name;
  std::string text;  // an object whose member "z" is the string "found"
};

class StrictJsonSkipTest : public testing::TestWithParam<SkipCase> {};

TEST_P(StrictJsonSkipTest, FindsTheMemberAfterNestedValues) {
  const auto doc = ParseJsonObject(GetParam().text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->StringMember("z"), "found");
  EXPECT_FALSE(doc->Member("y").has_value());  // nested names are not members of the root
}

std::string WideObject(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) text += "\"a" + std::to_string(i) + "\":{\"y\":0},";
  return text + "\"z\":\"found\"}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJsonSkipTest,
    testing::Values(
        SkipCase{"AfterScalars", R"({"a":1,"b":"s","c":true,"d":null,"z":"found"})"},
        SkipCase{"AfterEmptyContainers", R"({"a":{},"b":[],"z":"found"})"},
        SkipCase{"AfterNested", R"({"a":[[1,[2]],{"y":[3,{"y":"no"}]}],"z":"found"})"},
        SkipCase{"AfterObjectHoldingZ", R"({"a":{"z":"inner","y":1},"z":"found"})"},
        SkipCase{"BeforeNested", R"({"z":"found","a":[{"z":"no"}],"b":{"z":"no"}})"},
        SkipCase{"AfterDeepest", NestedInObject(64).insert(NestedInObject(64).size() - 1,
                                                           ",\"z\":\"found\"")},
        SkipCase{"AfterManyMembers", WideObject(20000)},
        SkipCase{"DuplicateContainerThenString", R"({"z":{"z":"no"},"z":"found"})"}),
    [](const testing::TestParamInfo<SkipCase>& param_info) { return param_info.param.name; });

TEST(StrictJsonTest, ElementsStepOverNestedValues) {
  const auto doc = ParseJsonObject(R"({"a":[[1,[2]],{"b":[3]},"s",[]]})");
  ASSERT_TRUE(doc.has_value());
  const auto elements = doc->Member("a")->Elements();
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_EQ(elements[0].Elements().size(), 2u);
  EXPECT_TRUE(elements[1].IsObject());
  EXPECT_EQ(elements[2].AsString(), "s");
  EXPECT_TRUE(elements[3].Elements().empty());
}

TEST(StrictJsonTest, DuplicateNamesLastWins) {
  const auto doc = ParseJsonObject(R"({"a":1,"b":"x","a":{"c":"later"}})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Member("a")->StringMember("c"), "later");
  EXPECT_EQ(doc->StringMember("b"), "x");
}

TEST(StrictJsonTest, MembersAndKinds) {
  const auto doc = ParseJsonObject(
      R"({"s":"t\u00e9\n","n":1.5,"b":false,"z":null,"o":{},"a":[1,"two",[3]],"A":"upper"})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->kind(), JsonValue::Kind::Object);
  EXPECT_EQ(doc->Member("s")->kind(), JsonValue::Kind::String);
  EXPECT_EQ(doc->Member("n")->kind(), JsonValue::Kind::Number);
  EXPECT_EQ(doc->Member("b")->kind(), JsonValue::Kind::Boolean);
  EXPECT_EQ(doc->Member("z")->kind(), JsonValue::Kind::Null);
  EXPECT_TRUE(doc->Member("o")->IsObject());
  EXPECT_EQ(doc->Member("a")->kind(), JsonValue::Kind::Array);

  EXPECT_EQ(doc->StringMember("s"), "t\xC3\xA9\n");
  EXPECT_EQ(doc->StringMember("A"), "upper");
  EXPECT_FALSE(doc->StringMember("n").has_value());  // not a string
  EXPECT_FALSE(doc->StringMember("z").has_value());
  EXPECT_FALSE(doc->Member("S").has_value());  // names are case-sensitive
  EXPECT_FALSE(doc->Member("missing").has_value());
  EXPECT_FALSE(doc->Member("missing").has_value());  // lookup did not insert it
  EXPECT_FALSE(doc->Member("s")->Member("x").has_value());  // not an object

  const auto elements = doc->Member("a")->Elements();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].AsInt64(), 1);
  EXPECT_EQ(elements[1].AsString(), "two");
  EXPECT_EQ(elements[2].Elements().size(), 1u);
  EXPECT_TRUE(doc->Member("o")->Elements().empty());
  EXPECT_TRUE(doc->Elements().empty());
}

TEST(StrictJsonTest, ValuesOutliveTheirDocumentHandle) {
  std::optional<JsonValue> inner;
  {
    auto doc = ParseJsonObject(R"({"p":{"sub":"me"}})");
    ASSERT_TRUE(doc.has_value());
    inner = doc->Member("p");
  }
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->StringMember("sub"), "me");
}

TEST(StrictJsonTest, EmptyValueIsNullOfNoDocument) {
  const JsonValue empty;
  EXPECT_EQ(empty.kind(), JsonValue::Kind::Null);
  EXPECT_FALSE(empty.Member("a").has_value());
  EXPECT_FALSE(empty.AsString().has_value());
  EXPECT_FALSE(empty.AsInt64().has_value());
  EXPECT_TRUE(empty.Elements().empty());
}

}  // namespace
