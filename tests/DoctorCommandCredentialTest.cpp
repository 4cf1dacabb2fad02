/*
 * Pins down how the doctor sorts a credential into a kind, reads the payload of a JWT, masks a
 * credential for display and words the credential check. Most cases are table rows that a
 * parameterized suite passes through one short test body, so a new case is usually just a new row.
 * Tokens are mostly built from payload text with MakeJwt, which leaves the middle part to decide
 * the outcome. Expected texts take the key prefix from BuildInfo, while several sample credentials
 * spell it out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "BuildInfo.h"
#include "DoctorCommand.h"
#include "Jwt.h"
#include "TestNames.h"

namespace {

using testsupport::CaseName;
using testsupport::MakeJwt;
using Quillfen::Cli::DoctorCommand;
using Kind = DoctorCommand::CredentialKind;
using Status = DoctorCommand::CheckStatus;

std::string Encode(std::string_view bytes) { return testsupport::Base64UrlEncode(bytes); }

const std::string kHeader = Encode(R"({"alg":"none"})");

// An object nested `levels` deep, the root included.
std::string NestedObject(int levels) {
  // Opens levels - 1 objects around an innermost "{}" and closes them again: 3 gives
  // {"a":{"a":{}}}, and 1 gives {}. levels must be at least 1, since 0 would turn the count of
  // closing braces into a huge unsigned number.
  std::string json;
  for (int i = 1; i < levels; ++i) json += R"({"a":)";
  json += "{}";
  json += std::string(static_cast<std::size_t>(levels - 1), '}');
  return json;
}

// Replaces each occurrence in the whole token, not just in the payload. The table uses it to turn
// base64url letters into those of plain base64.
std::string Swap(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// The test body does not read name. CaseName() supplies the test names, and googletest accepts
// only letters, digits and underscores there, without duplicates in a suite, so rows should keep
// to that form.
struct ClassifyCase {
  const char* name;
  std::string credential;
  Kind expected;
};

class ClassifyCredentialTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyCredentialTest, YieldsKind) {
  const ClassifyCase& c = GetParam();
  EXPECT_EQ(DoctorCommand::ClassifyCredential(c.credential), c.expected)
      << "credential: " << c.credential;
}

// The rows also fix the order of the rules. Blank text is missing, with Unicode spaces counted as
// blank. Next, a "vek_" start makes a key, even when the rest has the form of a JWT; case matters
// and a leading space is not trimmed. A JWT needs exactly three parts and a middle that decodes to
// a JSON object; the first part may be undecodable and the third empty. Padding and line breaks in
// the middle are tolerated, "+" and "/" are not. Nesting is accepted up to 64 levels and refused
// at 65.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyCredentialTest,
    testing::Values(
        ClassifyCase{"Empty", "", Kind::Missing}, ClassifyCase{"Spaces", "   ", Kind::Missing},
        ClassifyCase{"TabsAndLineBreaks", "\t\r\n\t", Kind::Missing},
        ClassifyCase{"NoBreakSpace", "\u00a0", Kind::Missing},
        ClassifyCase{"IdeographicSpaceAndSpace", " \u3000", Kind::Missing},
        ClassifyCase{"InvalidByteIsNotBlank", " \xff ", Kind::Unrecognized},
        ClassifyCase{"ShortNameAndUnderscoreAlone", "vek_", Kind::ApiKey},
        ClassifyCase{"LiveKey", std::string(BuildInfo::kLiveApiKeyPrefix) + "abc123", Kind::ApiKey},
        ClassifyCase{"OtherKeyAfterFourCharacters", "vek_test_abc", Kind::ApiKey},
        ClassifyCase{"KeyInJwtForm", "vek_" + MakeJwt("{}").substr(4), Kind::ApiKey},
        ClassifyCase{"UpperCase", "VEK_abc", Kind::Unrecognized},
        ClassifyCase{"LeadingSpace", " vek_abc", Kind::Unrecognized},
        ClassifyCase{"ThreeCharacters", "vek", Kind::Unrecognized},
        ClassifyCase{"Jwt", MakeJwt(R"({"sub":"u"})"), Kind::Jwt},
        ClassifyCase{"ThirdPartEmpty", MakeJwt(R"({"sub":"u"})", ""), Kind::Jwt},
        ClassifyCase{"FirstPartNotBase64", "not base64!." + Encode("{}") + ".sig", Kind::Jwt},
        ClassifyCase{"LineBreakAfterCredential", MakeJwt("{}") + "\n", Kind::Jwt},
        ClassifyCase{"PaddedMiddle", kHeader + "." + Encode("{}") + "=.s", Kind::Jwt},
        ClassifyCase{"OverPaddedMiddle", kHeader + "." + Encode("{}") + "==.s", Kind::Jwt},
        ClassifyCase{"WhiteSpaceInMiddle", kHeader + ".e3\n0.s", Kind::Jwt},
        ClassifyCase{"TwoParts", kHeader + "." + Encode("{}"), Kind::Unrecognized},
        ClassifyCase{"FourParts", MakeJwt("{}") + "." + Encode("{}"), Kind::Unrecognized},
        ClassifyCase{"FiveParts", MakeJwt("{}") + ".a.b", Kind::Unrecognized},
        ClassifyCase{"ThreeEmptyParts", "..", Kind::Unrecognized},
        ClassifyCase{"ArrayMiddle", MakeJwt("[]"), Kind::Unrecognized},
        ClassifyCase{"StringMiddle", MakeJwt(R"("s")"), Kind::Unrecognized},
        ClassifyCase{"NumberMiddle", MakeJwt("1"), Kind::Unrecognized},
        ClassifyCase{"TrueMiddle", MakeJwt("true"), Kind::Unrecognized},
        ClassifyCase{"NullMiddle", MakeJwt("null"), Kind::Unrecognized},
        ClassifyCase{"NotJsonMiddle", MakeJwt("{,}"), Kind::Unrecognized},
        ClassifyCase{"TrailingCommaMiddle", MakeJwt(R"({"a":1,})"), Kind::Unrecognized},
        ClassifyCase{"DashMiddle", MakeJwt(R"({"a":"~~~"})"), Kind::Jwt},
        ClassifyCase{"PlusMiddle", Swap(MakeJwt(R"({"a":"~~~"})"), '-', '+'), Kind::Unrecognized},
        ClassifyCase{"UnderscoreMiddle", MakeJwt(R"({"a":"???"})"), Kind::Jwt},
        ClassifyCase{"SlashMiddle", Swap(MakeJwt(R"({"a":"???"})"), '_', '/'), Kind::Unrecognized},
        ClassifyCase{"ExpBeyondDouble", MakeJwt(R"({"exp":1e400})"), Kind::Jwt},
        ClassifyCase{"ExpOf310Digits", MakeJwt("{\"exp\":" + std::string(310, '9') + "}"),
                     Kind::Jwt},
        ClassifyCase{"LoneSurrogateInClaim", MakeJwt(R"({"sub":"\ud800","iss":"\udfff"})"),
                     Kind::Jwt},
        ClassifyCase{"Nested64", MakeJwt(NestedObject(64)), Kind::Jwt},
        ClassifyCase{"Nested65", MakeJwt(NestedObject(65)), Kind::Unrecognized}),
    CaseName());

// A plain TEST may share the fixture's name because the table's rows run under the prefixed suite
// name Cases/ClassifyCredentialTest. The absent value needs its own test, as the rows hold a plain
// string.
TEST(ClassifyCredentialTest, AbsentIsMissing) {
  EXPECT_EQ(DoctorCommand::ClassifyCredential(std::nullopt), Kind::Missing);
}

TEST(ClassifyCredentialTest, SwappedAlphabetCasesReallyUseIt) {
  // Guards the "+" and "/" cases above against a payload change that would
  // leave no "-" or "_" to swap.
  EXPECT_NE(Encode(R"({"a":"~~~"})").find('-'), std::string::npos);
  EXPECT_NE(Encode(R"({"a":"???"})").find('_'), std::string::npos);
}

TEST(TryReadJwtPayloadTest, PayloadOutlivesCredentialText) {
  JsonValue payload;
  {
    std::string credential = MakeJwt(R"({"iss":"issuer-1","exp":1738324800})");
    ASSERT_TRUE(DoctorCommand::TryReadJwtPayload(credential, payload));
    // Overwrites the text at the same length before it is destroyed. A payload that still pointed
    // into the credential would now read x's instead of the issuer.
    credential.assign(credential.size(), 'x');
  }
  EXPECT_TRUE(payload.IsObject());
  EXPECT_EQ(payload.StringMember("iss"), "issuer-1");
  EXPECT_EQ(payload.Member("exp")->AsInt64(), 1738324800);
}

TEST(TryReadJwtPayloadTest, FailureLeavesPayloadEmpty) {
  JsonValue payload;
  // Fills the payload first, so the failed read below has something to clear. "[1]" is valid JSON
  // and fails only because it is no object.
  ASSERT_TRUE(DoctorCommand::TryReadJwtPayload(MakeJwt(R"({"a":1})"), payload));
  EXPECT_FALSE(DoctorCommand::TryReadJwtPayload(MakeJwt("[1]"), payload));
  EXPECT_EQ(payload.kind(), JsonValue::Kind::Null);
  EXPECT_FALSE(payload.Member("a").has_value());
}

TEST(TryReadJwtPayloadTest, LastDuplicateMemberWins) {
  JsonValue payload;
  ASSERT_TRUE(DoctorCommand::TryReadJwtPayload(MakeJwt(R"({"sub":"a","sub":"b"})"), payload));
  EXPECT_EQ(payload.StringMember("sub"), "b");
}

struct RedactCase {
  const char* name;
  std::string credential;
  std::string expected;
};

class RedactTest : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, Masks) {
  const RedactCase& c = GetParam();
  EXPECT_EQ(DoctorCommand::Redact(c.credential), c.expected);
}

// Lengths count UTF-16 code units, not bytes. Up to 12 units give one star each; from 13 on, the
// first 6 and the last 4 are shown with the total. Six emoji are 12 units and stay hidden; seven
// are 14 and show three and two. A cut that would split a pair drops the whole character, so
// "abcde", an emoji and more text keeps five units at the head. The literals break after "\xff"
// because the following "bcdef" are hex digits and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedactTest,
    testing::Values(
        RedactCase{"Empty", "", ""}, RedactCase{"Twelve", "abcdefghijkl", "************"},
        RedactCase{"Thirteen", "abcdefghijklm", "abcdef\u2026jklm (13 chars)"},
        RedactCase{"Long", "vek_live_0123456789abcdef", "vek_li\u2026cdef (25 chars)"},
        RedactCase{"TwelveAccented",
                   "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                   "************"},
        RedactCase{"ThirteenAccented",
                   "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                   "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026\u00e9\u00e9\u00e9\u00e9 (13 chars)"},
        RedactCase{"SixEmojiAreTwelveUnits",
                   "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", "************"},
        RedactCase{"SevenEmoji",
                   "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600",
                   "\U0001F600\U0001F600\U0001F600\u2026\U0001F600\U0001F600 (14 chars)"},
        RedactCase{"HeadCutWouldSplitPair", "abcde\U0001F600ghijklmn",
                   "abcde\u2026klmn (15 chars)"},
        RedactCase{"TailCutWouldSplitPair", "abcdefghij\U0001F600xyz",
                   "abcdef\u2026xyz (15 chars)"},
        RedactCase{"InvalidByteCountsOne",
                   "\xff"
                   "bcdefghijkl",
                   "************"},
        RedactCase{"InvalidByteShownAsReplacement",
                   "\xff"
                   "bcdefghijklm",
                   "\ufffd"
                   "bcdef\u2026jklm (13 chars)"},
        RedactCase{"TrailingLineBreakCounts", "abcdefghijkl\n", "abcdef\u2026jkl\n (13 chars)"}),
    CaseName());

// Sweeps the lengths that the table samples only at 0 and 12; with plain ASCII one byte is one
// unit.
TEST(RedactTest, ShowsNoCharacterUpToTwelveUnits) {
  for (std::size_t n = 0; n <= 12; ++n) {
    EXPECT_EQ(DoctorCommand::Redact(std::string(n, 'x')), std::string(n, '*')) << n;
  }
}

// The kind is handed in next to the credential, so these rows test the wording without depending
// on ClassifyCredential. An empty optional means that the variable is not set.
struct CredentialCheckCase {
  const char* name;
  Kind kind;
  std::optional<std::string> credential;
  DoctorCommand::Check expected;
};

class CredentialCheckTest : public testing::TestWithParam<CredentialCheckCase> {};

TEST_P(CredentialCheckTest, BuildsCheck) {
  const CredentialCheckCase& c = GetParam();
  const DoctorCommand::Check check = DoctorCommand::CredentialCheck(c.kind, c.credential);
  EXPECT_EQ(check.Status, c.expected.Status);
  EXPECT_EQ(check.Name, c.expected.Name);
  EXPECT_EQ(check.Detail, c.expected.Detail);
  EXPECT_EQ(check.Hint, c.expected.Hint);
}

// Must stay above kMissingHint, which is built from it: globals in one source file are initialized
// from top to bottom.
const std::string kPrefix(BuildInfo::kLiveApiKeyPrefix);
const std::string kMissingHint = "Export an " + kPrefix +
                                 " API key, or an access token from a console session. This CLI "
                                 "does not persist a browser login.";

// The braces fill a Check in the order status, name, detail, hint. An unset and a blank variable
// read the same. A key passes here without proof of its scopes, which the later call settles. The
// four characters of "vek_" are fully masked, while the 18 of the JWT show six and four. An
// unrecognized credential only warns, because it is sent anyway.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CredentialCheckTest,
    testing::Values(
        CredentialCheckCase{
            "MissingUnset",
            Kind::Missing,
            std::nullopt,
            {Status::Fail, "credential", "VEK_ACCESS_TOKEN is not set", kMissingHint}},
        CredentialCheckCase{
            "MissingBlank",
            Kind::Missing,
            " \t",
            {Status::Fail, "credential", "VEK_ACCESS_TOKEN is not set", kMissingHint}},
        CredentialCheckCase{
            "ApiKey",
            Kind::ApiKey,
            "vek_live_0123456789abcdef",
            {Status::Ok, "credential",
             kPrefix + " API key vek_li\u2026cdef (25 chars)  [env VEK_ACCESS_TOKEN] \u2014 scopes "
                       "are held server-side; the authenticated call below settles them",
             ""}},
        CredentialCheckCase{
            "ShortApiKey",
            Kind::ApiKey,
            "vek_",
            {Status::Ok, "credential",
             kPrefix + " API key ****  [env VEK_ACCESS_TOKEN] \u2014 scopes are held server-side; "
                       "the authenticated call below settles them",
             ""}},
        CredentialCheckCase{"Jwt",
                            Kind::Jwt,
                            "eyJhbGciOi.e30.sig",
                            {Status::Ok, "credential",
                             "JWT eyJhbG\u2026.sig (18 chars)  [env VEK_ACCESS_TOKEN]", ""}},
        CredentialCheckCase{
            "Unrecognized",
            Kind::Unrecognized,
            "hunter2",
            {Status::Warn, "credential", "unrecognized credential *******  [env VEK_ACCESS_TOKEN]",
             "Expected an " + kPrefix + " key or a JWT. Sending it anyway."}}),
    CaseName());

}  // namespace
