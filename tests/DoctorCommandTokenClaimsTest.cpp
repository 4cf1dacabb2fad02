#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoctorCommand.h"
#include "StrictJson.h"
#include "TestNames.h"

namespace {

using testsupport::CaseName;
using Quillfen::Cli::DoctorCommand;
using Status = DoctorCommand::CheckStatus;
using Duration = DoctorCommand::Duration;
using Instant = DoctorCommand::Instant;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

JsonValue Payload(const std::string& json) {
  std::optional<JsonValue> parsed = ParseJsonObject(json);
  EXPECT_TRUE(parsed.has_value()) << json;
  return parsed.value_or(JsonValue());
}

Instant FromUnixSeconds(std::int64_t seconds) { return Instant(std::chrono::seconds(seconds)); }

// 2025-01-31 12:00:00Z.
const Instant kExpiry = FromUnixSeconds(1738324800);
const std::string kWhen = " (2025-01-31 12:00:00Z)";
const std::string kFreshHint = "Issue a fresh token into VEK_ACCESS_TOKEN.";
const std::string kSoonHint = "Long-running commands will fail part-way through; refresh it first.";

void ExpectCheck(const DoctorCommand::Check& actual, Status status, const std::string& name,
                 const std::string& detail, const std::string& hint) {
  EXPECT_EQ(actual.Status, status);
  EXPECT_EQ(actual.Name, name);
  EXPECT_EQ(actual.Detail, detail);
  EXPECT_EQ(actual.Hint, hint);
}

// --- token claims ----------------------------------------------------------

struct IssuerCase {
  const char* name;
  std::string payload;
  std::string detail;
};

class IssuerCheckTest : public testing::TestWithParam<IssuerCase> {};

TEST_P(IssuerCheckTest, AlwaysOkWithDetail) {
  const IssuerCase& c = GetParam();
  ExpectCheck(DoctorCommand::IssuerCheck(Payload(c.payload)), Status::Ok, "token claims", c.detail,
              "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IssuerCheckTest,
    testing::Values(
        IssuerCase{"NoClaims", "{}", "iss=(no iss)  aud=(none)"},
        IssuerCase{"All", R"({"iss":"issuer-1","aud":["api","ops"],"sub":"user-7"})",
                   "iss=issuer-1  aud=api, ops  sub=user-7"},
        IssuerCase{"EmptyIssuer", R"({"iss":""})", "iss=  aud=(none)"},
        IssuerCase{"NumberIssuer", R"({"iss":5})", "iss=(no iss)  aud=(none)"},
        IssuerCase{"EmptySubject", R"({"iss":"i","sub":""})", "iss=i  aud=(none)"},
        IssuerCase{"NumberSubject", R"({"iss":"i","sub":7})", "iss=i  aud=(none)"},
        IssuerCase{"StringAudience", R"({"aud":"api"})", "iss=(no iss)  aud=api"},
        IssuerCase{"EmptyStringAudience", R"({"aud":""})", "iss=(no iss)  aud=(none)"},
        IssuerCase{"AudienceOfNothingUsable", R"({"aud":[1,"",null,["x"],{"a":"b"}]})",
                   "iss=(no iss)  aud=(none)"},
        IssuerCase{"AudienceSkipsNumber", R"({"aud":["a",1,"b"]})", "iss=(no iss)  aud=a, b"},
        IssuerCase{"LastIssuerWins", R"({"iss":"first","iss":"last"})",
                   "iss=last  aud=(none)"}),
    CaseName());

struct StringOrArrayCase {
  const char* name;
  std::string payload;  // the value read is its "v" member
  Strings expected;
};

class ReadStringOrArrayTest : public testing::TestWithParam<StringOrArrayCase> {};

TEST_P(ReadStringOrArrayTest, Reads) {
  const StringOrArrayCase& c = GetParam();
  const std::optional<JsonValue> value = Payload(c.payload).Member("v");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(DoctorCommand::ReadStringOrArray(*value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStringOrArrayTest,
    testing::Values(StringOrArrayCase{"EmptyStringKept", R"({"v":""})", {""}},
                    StringOrArrayCase{"StringUnchanged", R"({"v":" a b "})", {" a b "}},
                    StringOrArrayCase{"ArrayKeepsNonEmptyStrings",
                                      R"({"v":["x","",1,true,null," ",{},["y"]]})", {"x", " "}},
                    StringOrArrayCase{"Object", R"({"v":{"a":"b"}})", {}},
                    StringOrArrayCase{"Number", R"({"v":3})", {}},
                    StringOrArrayCase{"Null", R"({"v":null})", {}}),
    CaseName());

TEST(ReadAudienceTest, AbsentIsEmpty) {
  EXPECT_EQ(DoctorCommand::ReadAudience(Payload(R"({"iss":"x"})")), Strings{});
}

// --- token expiry ----------------------------------------------------------

struct ReadExpiryCase {
  const char* name;
  std::string payload;
  std::optional<std::int64_t> seconds;
};

class ReadExpiryTest : public testing::TestWithParam<ReadExpiryCase> {};

TEST_P(ReadExpiryTest, Reads) {
  const ReadExpiryCase& c = GetParam();
  const std::optional<Instant> expiry = DoctorCommand::ReadExpiry(Payload(c.payload));
  if (!c.seconds) {
    EXPECT_FALSE(expiry.has_value());
  } else {
    ASSERT_TRUE(expiry.has_value());
    EXPECT_EQ(*expiry, FromUnixSeconds(*c.seconds));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadExpiryTest,
    testing::Values(
        ReadExpiryCase{"Absent", "{}", std::nullopt},
        ReadExpiryCase{"Plain", R"({"exp":1738324800})", 1738324800},
        ReadExpiryCase{"Zero", R"({"exp":0})", 0},
        ReadExpiryCase{"Negative", R"({"exp":-1})", -1},
        ReadExpiryCase{"DigitString", R"({"exp":"1700000000"})", std::nullopt},
        ReadExpiryCase{"PointZero", R"({"exp":1700000000.0})", std::nullopt},
        ReadExpiryCase{"OnePointZero", R"({"exp":1.0})", std::nullopt},
        ReadExpiryCase{"Exponent", R"({"exp":1.7e9})", std::nullopt},
        ReadExpiryCase{"Null", R"({"exp":null})", std::nullopt},
        ReadExpiryCase{"Boolean", R"({"exp":true})", std::nullopt},
        ReadExpiryCase{"EarliestYearOne", R"({"exp":-62135596800})", -62135596800},
        ReadExpiryCase{"BeforeYearOne", R"({"exp":-62135596801})", std::nullopt},
        ReadExpiryCase{"LatestYear9999", R"({"exp":253402300799})", 253402300799},
        ReadExpiryCase{"AfterYear9999", R"({"exp":253402300800})", std::nullopt},
        ReadExpiryCase{"Int64Max", R"({"exp":9223372036854775807})", std::nullopt},
        ReadExpiryCase{"BeyondInt64", R"({"exp":9223372036854775808})", std::nullopt},
        ReadExpiryCase{"Int64Min", R"({"exp":-9223372036854775808})", std::nullopt},
        ReadExpiryCase{"BeyondDouble", R"({"exp":1e400})", std::nullopt},
        ReadExpiryCase{"BeyondDoubleNegative", R"({"exp":-1e400})", std::nullopt},
        ReadExpiryCase{"IntegerOf310Digits", "{\"exp\":" + std::string(310, '9') + "}",
                       std::nullopt},
        ReadExpiryCase{"LastOfTwo", R"({"exp":1,"exp":1738324800})", 1738324800}),
    CaseName());

struct ExpiryCase {
  const char* name;
  Duration left;
  Status status;
  std::string detail;
  std::string hint;
};

class EvaluateExpiryTest : public testing::TestWithParam<ExpiryCase> {};

TEST_P(EvaluateExpiryTest, JudgesTimeLeft) {
  const ExpiryCase& c = GetParam();
  ExpectCheck(DoctorCommand::EvaluateExpiry(kExpiry, kExpiry - c.left), c.status, "token expiry",
              c.detail, c.hint);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, EvaluateExpiryTest,
    testing::Values(
        ExpiryCase{"ExpiredNinetySecondsAgo", -90s, Status::Fail, "expired 1m ago" + kWhen,
                   kFreshHint},
        ExpiryCase{"ExpiredATickAgo", Duration(-1), Status::Fail, "expired 0s ago" + kWhen,
                   kFreshHint},
        ExpiryCase{"ExpiresNow", Duration::zero(), Status::Fail, "expired 0s ago" + kWhen,
                   kFreshHint},
        ExpiryCase{"OneTickLeft", Duration(1), Status::Warn, "expires in 0s" + kWhen, kSoonHint},
        ExpiryCase{"PointFourSecondsLeft", 400ms, Status::Warn, "expires in 0s" + kWhen, kSoonHint},
        ExpiryCase{"AlmostTenMinutes", 9min + 59s + 900ms, Status::Warn, "expires in 9m" + kWhen,
                   kSoonHint},
        ExpiryCase{"TenMinutesLessATick", Duration(10min) - Duration(1), Status::Warn,
                   "expires in 9m" + kWhen, kSoonHint},
        ExpiryCase{"ExactlyTenMinutes", 10min, Status::Ok, "valid for 10m" + kWhen, ""},
        ExpiryCase{"ThreeHoursFifteen", 3h + 15min, Status::Ok, "valid for 3h 15m" + kWhen, ""}),
    CaseName());

TEST(EvaluateExpiryTest, NoExpiryWarnsWithoutHint) {
  ExpectCheck(DoctorCommand::EvaluateExpiry(std::nullopt, kExpiry), Status::Warn, "token expiry",
              "no exp claim", "");
}

TEST(EvaluateExpiryTest, ExpiryTextAcrossTheRange) {
  struct Case {
    std::int64_t seconds;
    std::string text;
  };
  const std::vector<Case> cases = {
      {-62135596800, "0001-01-01 00:00:00Z"}, {-1, "1969-12-31 23:59:59Z"},
      {0, "1970-01-01 00:00:00Z"},           {951782400, "2000-02-29 00:00:00Z"},
      {1738324800, "2025-01-31 12:00:00Z"},  {253402300799, "9999-12-31 23:59:59Z"},
  };
  for (const Case& c : cases) {
    const std::string payload = "{\"exp\":" + std::to_string(c.seconds) + "}";
    const std::optional<Instant> expiry = DoctorCommand::ReadExpiry(Payload(payload));
    ASSERT_TRUE(expiry.has_value()) << c.seconds;
    // A token that expires right now shows its expiry without any arithmetic
    // on the duration getting in the way.
    EXPECT_EQ(DoctorCommand::EvaluateExpiry(expiry, *expiry).Detail,
              "expired 0s ago (" + c.text + ")");
  }
}

// --- token scopes ----------------------------------------------------------

struct ReadScopesCase {
  const char* name;
  std::string payload;
  Strings expected;
};

class ReadScopesTest : public testing::TestWithParam<ReadScopesCase> {};

TEST_P(ReadScopesTest, Reads) {
  const ReadScopesCase& c = GetParam();
  EXPECT_EQ(DoctorCommand::ReadScopes(Payload(c.payload)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadScopesTest,
    testing::Values(
        ReadScopesCase{"Neither", "{}", {}},
        ReadScopesCase{"RunsOfSpaces", R"({"scp":"  requests.read  requests.write "})",
                       {"requests.read", "requests.write"}},
        ReadScopesCase{"RepeatsAcrossClaims", R"({"scp":"a b","scope":["b","c","a"]})",
                       {"a", "b", "c"}},
        ReadScopesCase{"ScopeAlone", R"({"scope":"x y"})", {"x", "y"}},
        ReadScopesCase{"ArrayElementsSplit", R"({"scp":["a b","c",1]})", {"a", "b", "c"}},
        ReadScopesCase{"RepeatsWithinOne", R"({"scp":"a a b a"})", {"a", "b"}},
        ReadScopesCase{"TabStaysInside", "{\"scp\":\"a\\tb\"}", {"a\tb"}},
        ReadScopesCase{"CaseKept", R"({"scp":"Requests.Read requests.read"})",
                       {"Requests.Read", "requests.read"}},
        ReadScopesCase{"EmptyString", R"({"scp":""})", {}},
        ReadScopesCase{"OnlySpaces", R"({"scp":"   "})", {}},
        ReadScopesCase{"Number", R"({"scp":5})", {}},
        ReadScopesCase{"ArrayOfNumbers", R"({"scp":[1,2]})", {}},
        ReadScopesCase{"LastOfTwo", R"({"scp":"x","scp":"y"})", {"y"}}),
    CaseName());

const std::string kScopeHint =
    "`vek status` and `vek cancel` need requests.read; `vek inform` needs requests.write. "
    "Issue a credential carrying them.";

struct EvaluateScopesCase {
  const char* name;
  Strings scopes;
  Status status;
  std::string detail;
  std::string hint;
};

class EvaluateScopesTest : public testing::TestWithParam<EvaluateScopesCase> {};

TEST_P(EvaluateScopesTest, Judges) {
  const EvaluateScopesCase& c = GetParam();
  ExpectCheck(DoctorCommand::EvaluateScopes(c.scopes), c.status, "token scopes", c.detail, c.hint);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluateScopesTest,
    testing::Values(
        EvaluateScopesCase{"None", {}, Status::Warn,
                           "no scp/scope claim \u2014 the call below settles it", ""},
        EvaluateScopesCase{"RequestsRead", {"requests.read", "requests.write"}, Status::Ok,
                           "requests.read requests.write", ""},
        EvaluateScopesCase{"AccessAlone", {"access"}, Status::Ok, "access", ""},
        EvaluateScopesCase{"WriteOnly", {"requests.write"}, Status::Warn,
                           "requests.write \u2014 no requests.read", kScopeHint},
        EvaluateScopesCase{"CaseMatters", {"Requests.Read"}, Status::Warn,
                           "Requests.Read \u2014 no requests.read", kScopeHint},
        EvaluateScopesCase{"TabJoinedIsOneScope", {"access\trequests.read"}, Status::Warn,
                           "access\trequests.read \u2014 no requests.read", kScopeHint}),
    CaseName());

// --- duration text ---------------------------------------------------------

struct HumanizeCase {
  const char* name;
  Duration duration;
  std::string text;
};

class HumanizeTest : public testing::TestWithParam<HumanizeCase> {};

TEST_P(HumanizeTest, Writes) {
  const HumanizeCase& c = GetParam();
  EXPECT_EQ(DoctorCommand::Humanize(c.duration), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HumanizeTest,
    testing::Values(
        HumanizeCase{"Zero", Duration::zero(), "0s"},
        HumanizeCase{"Under1s", 999ms, "0s"},
        HumanizeCase{"Under1m", 59s + 900ms, "59s"},
        HumanizeCase{"MinuteLessATick", Duration(1min) - Duration(1), "59s"},
        HumanizeCase{"OneMinute", 60s, "1m"},
        HumanizeCase{"NineMinutes59", 9min + 59s, "9m"},
        HumanizeCase{"OneHour", 1h, "1h 0m"},
        HumanizeCase{"OneHour59m59s", 1h + 59min + 59s, "1h 59m"},
        HumanizeCase{"DayLessATick", Duration(24h) - Duration(1), "23h 59m"},
        HumanizeCase{"Exactly24h", 24h, "1d 0h"},
        HumanizeCase{"OneDay5h30m", 24h + 5h + 30min, "1d 5h"},
        HumanizeCase{"Day400", 400 * 24h + 23h + 59min, "400d 23h"},
        HumanizeCase{"Day400LessATick", Duration(400 * 24h) - Duration(1), "399d 23h"},
        // Far enough out that a double quotient rounds up to the next day.
        HumanizeCase{"Day20000LessATick", Duration(20000 * 24h) - Duration(1), "19999d 23h"}),
    CaseName());

TEST(WholeTest, FloorsWithoutDecimals) {
  struct Case {
    double value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0.0, "0"},          {-0.0, "0"},         {0.999, "0"},
      {1.0, "1"},          {59.9, "59"},        {400.0, "400"},
      {-0.5, "-1"},        {1e20, "100000000000000000000"},
      {123456789012.75, "123456789012"},
  };
  for (const Case& c : cases) EXPECT_EQ(DoctorCommand::Whole(c.value), c.text) << c.value;
}

}  // namespace
