/*
 * Checks the text shown to the user for a response body, without making a call. RenderRequest
 * turns a request object into status, id and recipient, and after a create adds a second line;
 * RenderProblem turns an error body and its HTTP status into a message with optional hints. Both
 * fall back to the raw body when it isn't a JSON object, and both treat a member of the wrong type
 * as absent. The tables hold full expected strings, so a change of wording, spacing or separator
 * has to be made here too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "BuildInfo.h"
#include "Os.h"
#include "Program.h"
#include "TestNames.h"

namespace {

// Defined first because the hint strings below are built from it, and namespace-scope objects in
// one file are initialised in order of definition.
const std::string kBreak(Os::LineBreak());
const std::string kSecondLine = "accepted is not delivered, and delivered is not read: vek status ";

// Builds an object nested to exactly the given depth: the outer brace is one level and the first
// loop opens levels - 1 arrays. Deep(3) gives {"id":"x","a":[[]]}. It needs at least 2, since 1
// would leave a without a value. Deep(64) is still read while Deep(65) comes back as raw text, so
// the pair marks the limit from both sides.
std::string Deep(int levels) {
  std::string text = "{\"id\":\"x\",\"a\":";
  for (int i = 1; i < levels; ++i) text += "[";
  for (int i = 1; i < levels; ++i) text += "]";
  return text + "}";
}

struct RequestCase {
  const char* name;
  std::string body;
  std::string line;  // what a status or cancel call shows
  // The id at the end of the second line after a create call; none when the
  // body comes back unchanged and no second line is added.
  const char* createdId;
};

class ProgramRenderRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(ProgramRenderRequestTest, RendersBothWays) {
  const RequestCase& c = GetParam();
  Program::RunState state;
  // A fresh state renders as for a status or cancel call; setting created on it is the only change
  // before the second render.
  EXPECT_EQ(state.RenderRequest(c.body), c.line);
  state.created = true;
  // An empty createdId isn't the same as none: IdEmpty still expects the second line, ending right
  // after vek status and its space, while nullptr expects the body alone.
  const std::string created =
      c.createdId == nullptr ? c.line : c.line + kBreak + kSecondLine + c.createdId;
  EXPECT_EQ(state.RenderRequest(c.body), created);
}

// A member that is missing or of the wrong type gets its placeholder, so a numeric id shows as (no
// id), but an empty string is kept and leaves a gap. The outcome is added only when response is an
// object whose outcome is a string; an empty one still brings its separator. In
// EscapedNameIsUnescaped the raw literal keeps the escape as typed, so it is the JSON reader that
// must turn it into the letter i.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramRenderRequestTest,
    testing::Values(
        RequestCase{"Full", R"({"id":"req_1","status":"accepted","recipient":"me"})",
                    "accepted \u00B7 req_1 \u2192 me", "req_1"},
        RequestCase{"Outcome",
                    R"({"id":"a","status":"answered","recipient":"bob",)"
                    R"("response":{"outcome":"approve"}})",
                    "answered \u00B7 a \u2192 bob \u00B7 approve", "a"},
        RequestCase{"EmptyOutcomeKeepsTheDot",
                    R"({"id":"a","status":"s","recipient":"r","response":{"outcome":""}})",
                    "s \u00B7 a \u2192 r \u00B7 ", "a"},
        RequestCase{"ResponseString", R"({"id":"a","status":"s","recipient":"r","response":"x"})",
                    "s \u00B7 a \u2192 r", "a"},
        RequestCase{"ResponseWithoutOutcome",
                    R"({"id":"a","status":"s","recipient":"r","response":{"other":"x"}})",
                    "s \u00B7 a \u2192 r", "a"},
        RequestCase{"OutcomeNumber",
                    R"({"id":"a","status":"s","recipient":"r","response":{"outcome":1}})",
                    "s \u00B7 a \u2192 r", "a"},
        RequestCase{"OnlyId", R"({"id":"x"})", "(no status) \u00B7 x \u2192 (no recipient)", "x"},
        RequestCase{"IdNumber", R"({"id":5,"status":"s","recipient":"r"})",
                    "s \u00B7 (no id) \u2192 r", "(no id)"},
        RequestCase{"IdEmpty", R"({"id":"","status":"s","recipient":"r"})", "s \u00B7  \u2192 r",
                    ""},
        RequestCase{"MistypedMembers", R"({"id":null,"status":true,"recipient":["me"]})",
                    "(no status) \u00B7 (no id) \u2192 (no recipient)", "(no id)"},
        RequestCase{"NamesAreCaseSensitive", R"({"ID":"x","Status":"s"})",
                    "(no status) \u00B7 (no id) \u2192 (no recipient)", "(no id)"},
        RequestCase{"EscapedNameIsUnescaped", R"({"\u0069d":"x"})",
                    "(no status) \u00B7 x \u2192 (no recipient)", "x"},
        RequestCase{"LastDuplicateWins", R"({"id":"first","id":"second"})",
                    "(no status) \u00B7 second \u2192 (no recipient)", "second"},
        RequestCase{"LineBreakInValueKept", R"({"id":"a","status":"two\nlines"})",
                    "two\nlines \u00B7 a \u2192 (no recipient)", "a"},
        RequestCase{"Depth64Read", Deep(64), "(no status) \u00B7 x \u2192 (no recipient)", "x"},
        // Bodies that are no JSON object come back unchanged, with no second line.
        RequestCase{"Empty", "", "", nullptr},
        RequestCase{"Blank", " \n ", " \n ", nullptr},
        RequestCase{"Array", R"([{"id":"x"}])", R"([{"id":"x"}])", nullptr},
        RequestCase{"Null", "null", "null", nullptr},
        RequestCase{"String", R"("req_1")", R"("req_1")", nullptr},
        RequestCase{"NotJson", "<html>oops</html>", "<html>oops</html>", nullptr},
        RequestCase{"TrailingComma", R"({"id":"x",})", R"({"id":"x",})", nullptr},
        RequestCase{"Comment", R"({"id":"x"} // c)", R"({"id":"x"} // c)", nullptr},
        RequestCase{"Depth65", Deep(65), Deep(65), nullptr}),
    testsupport::CaseName());

struct ProblemCase {
  const char* name;
  std::string body;
  std::int32_t status;
  std::string expected;
};

// Expected after the main message on a line of its own, so it brings its own leading break and a
// two-space indent.
const std::string kCredentialHint =
    kBreak +
    "  The credential was refused. Check VEK_ACCESS_TOKEN, or issue a new key on the console's "
    "Agents page.";
const std::string kPlanHint =
    kBreak +
    "  Free sends notifications only (vek inform). Asking a human for an answer begins on a paid "
    "plan: " +
    std::string(BuildInfo::kPricingUrl);

class ProgramRenderProblemTest : public testing::TestWithParam<ProblemCase> {};

TEST_P(ProgramRenderProblemTest, Renders) {
  const ProblemCase& c = GetParam();
  EXPECT_EQ(Program::RenderProblem(c.body, c.status), c.expected);
}

// The code is the body's own when it is a string, otherwise http_ and the status, so {} with 401
// gives http_401. Hints follow that final code and not the status: unauthorized with 500 gets the
// credential hint, Unauthorized with 401 does not. detail wins if it is a string, even an empty
// one; then comes title, then a fixed phrase. A string resets_at is added as it came, with a full
// stop, before any hint.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramRenderProblemTest,
    testing::Values(
        ProblemCase{"Full", R"({"code":"not_found","title":"Not Found","detail":"No request."})",
                    404, "vek: not_found \u2014 No request."},
        ProblemCase{"TitleWhenNoDetail", R"({"code":"c","title":"T"})", 400, "vek: c \u2014 T"},
        ProblemCase{"NeitherDetailNorTitle", R"({"code":"c"})", 400,
                    "vek: c \u2014 no detail given"},
        ProblemCase{"EmptyDetailHidesTitle", R"({"code":"c","detail":"","title":"T"})", 400,
                    "vek: c \u2014 "},
        ProblemCase{"EmptyDetailThenResets",
                    R"({"code":"rate_limited","detail":"","title":"T","resets_at":"2030-01-01"})",
                    429, "vek: rate_limited \u2014  Resets 2030-01-01."},
        ProblemCase{"ResetsVerbatim", R"({"code":"c","detail":"d","resets_at":"soon\n"})", 429,
                    "vek: c \u2014 d Resets soon\n."},
        ProblemCase{"ResetsEmpty", R"({"code":"c","detail":"d","resets_at":""})", 429,
                    "vek: c \u2014 d Resets ."},
        ProblemCase{"ResetsNumber", R"({"code":"c","detail":"d","resets_at":1700000000})", 429,
                    "vek: c \u2014 d"},
        ProblemCase{"MistypedDetailFallsBackToTitle", R"({"code":"c","detail":1,"title":"T"})", 400,
                    "vek: c \u2014 T"},
        ProblemCase{"LastCodeWins", R"({"code":"first","code":"second","detail":"d"})", 400,
                    "vek: second \u2014 d"},
        ProblemCase{"EmptyObject401", "{}", 401,
                    "vek: http_401 \u2014 no detail given" + kCredentialHint},
        ProblemCase{"EmptyObject403", "{}", 403, "vek: http_403 \u2014 no detail given"},
        ProblemCase{"CodeNumber401", R"({"code":7,"detail":"d"})", 401,
                    "vek: http_401 \u2014 d" + kCredentialHint},
        ProblemCase{"UnauthorizedAnyStatus", R"({"code":"unauthorized","detail":"d"})", 500,
                    "vek: unauthorized \u2014 d" + kCredentialHint},
        ProblemCase{"Http401CodeAnyStatus", R"({"code":"http_401"})", 418,
                    "vek: http_401 \u2014 no detail given" + kCredentialHint},
        ProblemCase{"HintIsCaseSensitive", R"({"code":"Unauthorized","detail":"d"})", 401,
                    "vek: Unauthorized \u2014 d"},
        ProblemCase{"PlanHint",
                    R"({"code":"plan_intent_unavailable","detail":"Paid plans only.",)"
                    R"("resets_at":"r"})",
                    402,
                    "vek: plan_intent_unavailable \u2014 Paid plans only. Resets r." + kPlanHint},
        // Not a JSON object: the status and the body as it came, never a hint.
        ProblemCase{"NotJson401", "Unauthorized", 401, "vek: HTTP 401 \u2014 Unauthorized"},
        ProblemCase{"Empty502", "", 502, "vek: HTTP 502 \u2014 "},
        ProblemCase{"BlankNotTrimmed", " \n", 500, "vek: HTTP 500 \u2014  \n"},
        ProblemCase{"Array", R"([{"code":"unauthorized"}])", 401,
                    "vek: HTTP 401 \u2014 "
                    R"([{"code":"unauthorized"}])"},
        ProblemCase{"Null", "null", 404, "vek: HTTP 404 \u2014 null"}),
    testsupport::CaseName());

}  // namespace
