/*
 * Checks the JSON that CliJson writes for a CreateRequestBody in two ways. The first table
 * compares the output with exact text, which fixes member order, spacing and what is left out. The
 * second holds non-ASCII and malformed text, and there the output is parsed again and its values
 * compared, so the writer may escape characters or not.
 */
#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "CliJson.h"
#include "CreateRequestBody.h"
#include "TestNames.h"
#include "Utf16Text.h"

namespace {

using List = CreateRequestBody::TextList;

// The body's initializers run in the order recipient, channel, intent, prompt, choices,
// expiresInMinutes, as the case with all six shows.
struct BodyCase {
  const char* name;
  CreateRequestBody body;
  std::string json;
};

class CliJsonSerializeTest : public testing::TestWithParam<BodyCase> {};

TEST_P(CliJsonSerializeTest, WritesCompactJsonInMemberOrder) {
  EXPECT_EQ(CliJson::Default().Serialize(GetParam().body), GetParam().json);
}

// An absent recipient, channel or list drops its member, while an empty text or list is still
// written. Inside choices an absent element becomes null, so the elements after it keep their
// positions. The expected text for INT_MIN holds where int has 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliJsonSerializeTest,
    testing::Values(
        BodyCase{"InformOneOperand",
                 {std::nullopt, std::nullopt, "notify", "hi", List{}, 1440},
                 R"({"intent":"notify","prompt":"hi","choices":[],"expiresInMinutes":1440})"},
        BodyCase{"ChannelWithoutRecipient",
                 {std::nullopt, "slack", "notify", "hi", List{}, 1440},
                 R"({"channel":"slack","intent":"notify","prompt":"hi","choices":[],)"
                 R"("expiresInMinutes":1440})"},
        BodyCase{"AllSix",
                 {"bob", "email", "approveReject", "ok?", List{"yes", "no"}, 60},
                 R"({"recipient":"bob","channel":"email","intent":"approveReject",)"
                 R"("prompt":"ok?","choices":["yes","no"],"expiresInMinutes":60})"},
        BodyCase{"EmptyTextsAreValues",
                 {"", "", "", "", List{}, 0},
                 R"({"recipient":"","channel":"","intent":"","prompt":"","choices":[],)"
                 R"("expiresInMinutes":0})"},
        BodyCase{"ElementWithoutValueIsNull",
                 {std::nullopt, std::nullopt, "i", "p", List{"a", std::nullopt, ""}, 1},
                 R"({"intent":"i","prompt":"p","choices":["a",null,""],"expiresInMinutes":1})"},
        BodyCase{"AbsentListLeftOut",
                 {std::nullopt, std::nullopt, "i", "p", std::nullopt, 1},
                 R"({"intent":"i","prompt":"p","expiresInMinutes":1})"},
        BodyCase{"NegativeExpiry",
                 {std::nullopt, std::nullopt, "i", "p", List{}, INT_MIN},
                 R"({"intent":"i","prompt":"p","choices":[],"expiresInMinutes":-2147483648})"},
        BodyCase{"EscapesWhatJsonRequires",
                 {std::nullopt, std::nullopt, "i", "say \"hi\" \\ a\nb\tc\x01", List{}, 1},
                 R"({"intent":"i","prompt":"say \"hi\" \\ a\nb\tc\u0001","choices":[],)"
                 R"("expiresInMinutes":1})"}),
    testsupport::CaseName());

// Whatever the writer chooses for characters beyond ASCII, the body stays
// valid JSON in UTF-8; bytes that are not UTF-8 come back as U+FFFD and
// nothing around them is lost.
struct TextCase {
  const char* name;
  std::string text;
};

class CliJsonTextTest : public testing::TestWithParam<TextCase> {};

// The same text goes into recipient, channel, prompt and the only choice, so each of these paths
// through the writer is tested; intent stays plain ASCII.
TEST_P(CliJsonTextTest, StaysValidJsonInUtf8) {
  const std::string& text = GetParam().text;
  const CreateRequestBody body(text, text, "notify", text, List{text}, 1440);
  const std::string json = CliJson::Default().Serialize(body);
  ASSERT_TRUE(Utf16Text::IsValidUtf8(json)) << json;
  // With false as the last argument the parser reports bad input as a discarded value instead of
  // throwing, so that has to be ruled out before the members are read.
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << json;
  // The count of replacements matters too: "x" followed by E2 82 must come back with two U+FFFD,
  // one for each byte of the cut sequence.
  const std::string read = Utf16Text::MakeValidUtf8(text);
  EXPECT_EQ(parsed.at("recipient"), read);
  EXPECT_EQ(parsed.at("channel"), read);
  EXPECT_EQ(parsed.at("prompt"), read);
  EXPECT_EQ(parsed.at("choices").at(0), read);
}

// The literal with FF is split because a hex escape would take the following "b" as another digit.
// E9 at the end of its text is the lead of a three-byte sequence with nothing after it, so it
// gives one U+FFFD. The last case puts a backslash and a quote right after malformed bytes, to
// show that both are still escaped.
INSTANTIATE_TEST_SUITE_P(Cases, CliJsonTextTest,
                         testing::Values(TextCase{"NonAscii", "caf\u00E9 \u2192 \U0001F600"},
                                         TextCase{"StrayByte",
                                                  "a\xFF"
                                                  "b"},
                                         TextCase{"Latin1", "caf\xE9"},
                                         TextCase{"CutSequence", "x\xE2\x82"},
                                         TextCase{"EncodedSurrogate", "\xED\xA0\x80\\\""}),
                         testsupport::CaseName());

}  // namespace
