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
        AcceptCase{"LoneSurrogateEscape", "{\"a\":\"\\ud800\"}", false},
        AcceptCase{"NumberOverflow", "{\"a\":1e400}", false},
        AcceptCase{"NegativeOverflow", "{\"a\":-1e400}", false},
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
        IntCase{"String", "\"5\"", std::nullopt},
        IntCase{"True", "true", std::nullopt},
        IntCase{"Null", "null", std::nullopt}),
    [](const testing::TestParamInfo<IntCase>& param_info) { return param_info.param.name; });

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
