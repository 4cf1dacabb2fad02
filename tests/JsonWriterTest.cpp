/*
 * Drives the JSON writer through call sequences and compares the UTF-8 text it hands back byte for
 * byte. The first two tests pin structure and reuse. The parameterised one writes the same string
 * as name and value, compares the escaped text, then has nlohmann::json read it back.
 */
#include "JsonWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "TestNames.h"
#include "Utf16Text.h"

namespace {

TEST(JsonWriterTest, CompactWithCommasPlacedByTheWriter) {
  JsonWriter w;
  w.WriteStartObject();
  w.WriteString("recipient", "me");
  w.WriteString("intent", "notify");
  w.WritePropertyName("choices");
  w.WriteStartArray();
  w.WriteStringValue("a");
  w.WriteNullValue();
  w.WriteStartArray();
  w.WriteEndArray();
  w.WriteStartObject();
  w.WriteNumber("x", 0);
  w.WriteEndObject();
  w.WriteEndArray();
  w.WritePropertyName("empty");
  w.WriteStartArray();
  w.WriteEndArray();
  w.WriteNumber("expiresInMinutes", 1440);
  w.WriteNumber("min", INT32_MIN);
  w.WriteEndObject();
  EXPECT_EQ(w.TakeUtf8(),
            R"({"recipient":"me","intent":"notify","choices":["a",null,[],{"x":0}],)"
            R"("empty":[],"expiresInMinutes":1440,"min":-2147483648})");
}

TEST(JsonWriterTest, TakeStartsAfresh) {
  JsonWriter w;
  w.WriteStartObject();
  w.WriteString("a", "b");
  w.WriteEndObject();
  EXPECT_EQ(w.TakeUtf8(), R"({"a":"b"})");
  // The same writer is used again without a reset: a leftover comma, open scope or earlier text
  // would show up in the second result.
  w.WriteStartObject();
  w.WriteString("c", "");
  w.WriteEndObject();
  EXPECT_EQ(w.TakeUtf8(), R"({"c":""})");
}

struct EscapeCase {
  const char* name;
  std::string input;
  std::string written;  // between the quotes
};

class JsonWriterEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonWriterEscapeTest, EscapesAndStaysValidJson) {
  const EscapeCase& c = GetParam();
  JsonWriter w;
  w.WriteStartObject();
  w.WriteString(c.input, c.input);
  w.WriteEndObject();
  const std::string text = w.TakeUtf8();
  const std::string quoted = "\"" + c.written + "\"";
  EXPECT_EQ(text, "{" + quoted + ":" + quoted + "}");
  ASSERT_TRUE(Utf16Text::IsValidUtf8(text));
  // A strict reader gets the (repaired) text back.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  // The lookup needs the repaired name: a bad byte such as FF is written as U+FFFD, so the
  // original key doesn't exist in the parsed object.
  const std::string repaired = Utf16Text::MakeValidUtf8(c.input);
  EXPECT_EQ(parsed.at(repaired).get<std::string>(), repaired);
}

// The control case passes a length of 4, as its leading NUL would otherwise end the string at
// once; 7F goes out raw, unlike 00, 01 and 1F. In these rows each bad byte becomes its own U+FFFD,
// so the cut-off E2 82 gives two and ED A0 80 three.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonWriterEscapeTest,
    testing::Values(
        EscapeCase{"Plain", "hello world/", "hello world/"},
        EscapeCase{"QuoteAndBackslash", "say \"hi\" \\ now", "say \\\"hi\\\" \\\\ now"},
        EscapeCase{"ShortForms", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        EscapeCase{"OtherControls", std::string("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f"},
        EscapeCase{"NonAsciiRaw", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x94",
                   "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x94"},
        EscapeCase{"InvalidBytesReplaced", "a\xFF" "b\xE2\x82",
                   "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"EncodedSurrogateReplaced", "\xED\xA0\x80",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    testsupport::CaseName());

}  // namespace
