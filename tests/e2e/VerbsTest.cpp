// The built vek against the stand-in service: the exact request each verb
// sends, and the exact output and exit code it ends with.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "BuildInfo.h"
#include "BuildTexts.h"
#include "ExpectedOutput.h"
#include "FaultServer.h"
#include "StandIn.h"
#include "TestNames.h"
#include "VekBinary.h"

namespace {

using standin::Answer;
using standin::CannedAnswer;
using standin::RecordedRequest;
using standin::StandIn;
using standin::TlsOptions;
using testsupport::CaseName;
using testsupport::Describe;
using testsupport::Environment;
using testsupport::Lines;
using testsupport::ProcessResult;
using testsupport::RefusingPort;
using testsupport::UsageText;
using testsupport::VersionString;

constexpr std::string_view kToken = "e2e-token-5d1c9a7b";
constexpr std::string_view kWrongToken = "e2e-wrong-token-0b3e";

// Tests compare standard error as a whole, so the final newline is part of the expected text here
// and in kInvalidArguments.
constexpr std::string_view kCredentialRefusal =
    "VEK_ACCESS_TOKEN is required. Browser login is not persisted by this MVP CLI.\n";
constexpr std::string_view kInvalidArguments = "Invalid arguments. Run vek --help.\n";

// Expected standard output of a create without --json. For "req_1" and "me" the first line is
// "accepted · req_1 → me", and the second ends in the command "vek status req_1", so the id has to
// appear in both.
std::string CreatedOutput(std::string_view id, std::string_view recipient) {
  const std::string idText(id);
  return Lines({"accepted · " + idText + " → " + std::string(recipient),
                "accepted is not delivered, and delivered is not read: vek status " + idText});
}

// The program adds Authorization and, when creating, Content-Type and
// Idempotency-Key; the rest is the HTTP client's framing.
bool IsKnownHeader(std::string_view name) {
  static const std::vector<std::string_view> known{
      "Host", "Accept", "Authorization", "Content-Type", "Content-Length", "Idempotency-Key"};
  return std::any_of(known.begin(), known.end(),
                     [&](std::string_view k) { return standin::SameHeaderName(k, name); });
}

// Nothing but the known headers, and nothing twice.
void ExpectOnlyKnownHeaders(const RecordedRequest& request) {
  // Both checks are non-fatal, so one run reports every unexpected or repeated header. A header
  // sent twice is visited twice and fails at each visit.
  for (const auto& [name, value] : request.headers) {
    EXPECT_TRUE(IsKnownHeader(name)) << "unexpected header " << name << ": " << value;
    EXPECT_EQ(request.HeaderCount(name), 1u) << name;
  }
}

std::string Bearer(std::string_view credential) { return "Bearer " + std::string(credential); }

// Runs vek and remembers what it printed: no credential may ever show up in
// it, whatever the test.
class VekRunner {
 public:
  // A run that could not start or timed out fails the test here, so callers need not check for it.
  // The check is non-fatal: the output is still stored and returned, and the caller's own
  // expectations go on to add their details.
  ProcessResult Run(const std::vector<std::string>& args, const Environment& environment) {
    ProcessResult result = testsupport::RunVek(args, environment);
    EXPECT_TRUE(result.failure.empty() && !result.timedOut) << Describe(result);
    // Both streams are kept as one string, so a single search later covers standard output and
    // standard error.
    printed_.push_back(result.out + result.err);
    return result;
  }
  // May be called before or after the runs it concerns, because nothing is searched until
  // ExpectNoSecretPrinted() goes through the stored output. Never add an empty string: it is found
  // in any text and would fail every run.
  void AddSecret(std::string_view secret) { secrets_.emplace_back(secret); }
  // Searches each stored output for each secret as a substring, so a credential padded with spaces
  // or extended with other text is still caught by the token inside it. It covers only runs made
  // through this object, and must come after the last of them.
  void ExpectNoSecretPrinted() const {
    for (const std::string& printed : printed_) {
      for (const std::string& secret : secrets_) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << "the credential was printed";
      }
    }
  }

 private:
  std::vector<std::string> printed_;
  std::vector<std::string> secrets_{std::string(kToken), std::string(kWrongToken)};
};

standin::Options WithToken() {
  standin::Options options;
  options.token = std::string(kToken);
  return options;
}

class VerbsTest : public ::testing::Test {
 protected:
  VerbsTest() : service_(WithToken()) {}
  // A fatal failure here makes GoogleTest skip the test body, so no test runs vek against a
  // service that did not start.
  void SetUp() override { ASSERT_TRUE(service_.Start()); }
  // Runs after every test of this fixture and of the parameterised ones derived from it, so the
  // secrecy check needs no line in the tests. A derived class that overrides TearDown must call
  // this one.
  void TearDown() override { vek_.ExpectNoSecretPrinted(); }

  // Returns a new map on each call, so a test can change an entry for one run without touching the
  // next.
  Environment Env(std::string_view credential = kToken) const {
    return {{"VEK_API_URL", service_.BaseUrl()}, {"VEK_ACCESS_TOKEN", std::string(credential)}};
  }
  ProcessResult Vek(const std::vector<std::string>& args) { return vek_.Run(args, Env()); }
  ProcessResult Vek(const std::vector<std::string>& args, const Environment& environment) {
    return vek_.Run(args, environment);
  }

  // The one request the run must have sent.
  RecordedRequest OnlyRequest() const {
    const std::vector<RecordedRequest> requests = service_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    // With no request recorded, an empty one is returned instead of calling front() on an empty
    // vector, which would be undefined. The size check has already failed the test, and the
    // caller's comparisons then fail as well rather than crash. With several, the caller goes on
    // with the first.
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

  StandIn service_;
  VekRunner vek_;
};

// Checks everything a create sends. The body is compared as text, not as parsed JSON, so the order
// of members and the absence of spaces are part of what is pinned: a change in serialisation fails
// here even if the JSON means the same.
void ExpectCreateRequest(const RecordedRequest& request, std::string_view body) {
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/requests");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.HeaderValue("Authorization"), Bearer(kToken));
  EXPECT_EQ(request.HeaderValue("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.HeaderValue("Content-Length"), std::to_string(request.body.size()));
  // A missing key becomes an empty string, which cannot match the pattern of exactly 32 lowercase
  // hex digits, so absence and wrong form fail in the same check.
  const std::string key = request.HeaderValue("Idempotency-Key").value_or("");
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
  ExpectOnlyKnownHeaders(request);
}

// ---- inform and request approval ----

struct CreateCase {
  const char* name;
  std::vector<std::string> args;
  std::string body;
  std::string recipient;  // as the stand-in echoes it
};

class CreateTest : public VerbsTest, public ::testing::WithParamInterface<CreateCase> {};

// Covers a create from the command line to the wire and back: the arguments go in, the two output
// lines come out, and the recorded request is compared with the body of the case. OnlyRequest()
// also catches a create that is sent twice.
TEST_P(CreateTest, SendsTheBodyAndPrintsTheRequestLines) {
  const CreateCase& c = GetParam();
  const ProcessResult result = Vek(c.args);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.out, CreatedOutput("req_1", c.recipient));
  EXPECT_EQ(result.err, "");
  ExpectCreateRequest(OnlyRequest(), c.body);
}

// The end of every create body, including the closing brace. The piece before it must therefore
// end in a comma: for "Hi" the two join to
// {"intent":"notify","prompt":"Hi","choices":[],"expiresInMinutes":1440}, and 1440 minutes is one
// day.
constexpr const char* kTail = R"("choices":[],"expiresInMinutes":1440})";

// One word after the verb is the prompt; two are recipient and prompt. Without a recipient the
// member is left out of the body, although the answer names "me", while an explicit "me" is sent.
// Members come in the order recipient, channel, intent, prompt. The channel switch works before or
// after the verb, and its value goes out as given, even when empty or unknown.
INSTANTIATE_TEST_SUITE_P(
    Verbs, CreateTest,
    ::testing::Values(
        CreateCase{"InformToOwner",
                   {"inform", "The build is green."},
                   std::string(R"({"intent":"notify","prompt":"The build is green.",)") + kTail,
                   "me"},
        CreateCase{"InformToRecipient",
                   {"inform", "alice@example.com", "Deploy done."},
                   std::string(R"({"recipient":"alice@example.com","intent":"notify",)") +
                       R"("prompt":"Deploy done.",)" + kTail,
                   "alice@example.com"},
        CreateCase{"InformMeIsSentAsGiven",
                   {"inform", "me", "Hi"},
                   std::string(R"({"recipient":"me","intent":"notify","prompt":"Hi",)") + kTail,
                   "me"},
        CreateCase{
            "InformWithChannelFirst",
            {"--channel", "slack", "inform", "Deploy done."},
            std::string(R"({"channel":"slack","intent":"notify","prompt":"Deploy done.",)") + kTail,
            "me"},
        CreateCase{"InformToRecipientWithChannelLast",
                   {"inform", "bob", "Deploy done.", "--channel", "email"},
                   std::string(R"({"recipient":"bob","channel":"email","intent":"notify",)") +
                       R"("prompt":"Deploy done.",)" + kTail,
                   "bob"},
        CreateCase{"ChannelValueIsNotChecked",
                   {"inform", "--channel", "pager", "Hi"},
                   std::string(R"({"channel":"pager","intent":"notify","prompt":"Hi",)") + kTail,
                   "me"},
        CreateCase{"EmptyChannelIsSent",
                   {"inform", "--channel", "", "Hi"},
                   std::string(R"({"channel":"","intent":"notify","prompt":"Hi",)") + kTail,
                   "me"},
        CreateCase{"HelpAfterTheVerbIsAMessage",
                   {"inform", "--help"},
                   std::string(R"({"intent":"notify","prompt":"--help",)") + kTail,
                   "me"},
        CreateCase{"ApprovalToRecipient",
                   {"request", "approval", "alice@example.com", "Ship 2.3?"},
                   std::string(R"({"recipient":"alice@example.com","intent":"approveReject",)") +
                       R"("prompt":"Ship 2.3?",)" + kTail,
                   "alice@example.com"},
        CreateCase{"ApprovalToOwner",
                   {"request", "approval", "Ship 2.3?"},
                   std::string(R"({"intent":"approveReject","prompt":"Ship 2.3?",)") + kTail,
                   "me"}),
    CaseName());

// The two commands are identical on purpose: a key derived from the message would repeat, and the
// second create could then be taken for a retry of the first.
TEST_F(VerbsTest, EveryCreateCarriesAFreshIdempotencyKey) {
  Vek({"inform", "one"});
  Vek({"inform", "one"});
  const std::vector<RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto first = requests[0].HeaderValue("Idempotency-Key");
  const auto second = requests[1].HeaderValue("Idempotency-Key");
  // Fatal, because the next line dereferences both optionals, and that is undefined when a header
  // is missing.
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

// The prompt mixes what JSON must escape (quotes, backslash, line feed, tab, the control byte
// 0x01) with characters of two and four UTF-8 bytes. The control byte stands last because a \x
// escape in C++ would swallow hex digits that followed it.
TEST_F(VerbsTest, PromptWithCharactersToEscapeArrivesIntact) {
  const std::string prompt = "say \"hi\" \\ then\nnew line\ttab é 😀 \x01";
  const ProcessResult result = Vek({"inform", prompt});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  const RecordedRequest request = OnlyRequest();
  // With exceptions turned off, invalid JSON gives a discarded value for which is_object() is
  // false, so the test fails with the body shown instead of throwing. Parsing first is deliberate:
  // JSON allows more than one escape for the same character, and only the decoded prompt matters
  // here.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << request.body;
  EXPECT_EQ(body.value("prompt", ""), prompt);
  // The length must count bytes, not characters. They differ for this prompt: é takes two bytes
  // and the emoji four.
  EXPECT_EQ(request.HeaderValue("Content-Length"), std::to_string(request.body.size()));
}

// ---- status and cancel ----

struct StatusCase {
  const char* name;
  std::string id;
  std::string target;
};

class StatusTest : public VerbsTest, public ::testing::WithParamInterface<StatusCase> {};

// The id is registered unencoded, so a success shows that the encoded target leads back to the
// same request, and the output must show the id as the user typed it.
TEST_P(StatusTest, EncodesTheIdAsOnePathSegment) {
  const StatusCase& c = GetParam();
  service_.AddRequest(c.id);
  const ProcessResult result = Vek({"status", c.id});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.out, Lines({"accepted · " + c.id + " → me"}));
  EXPECT_EQ(result.err, "");
  const RecordedRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, c.target);
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.HeaderValue("Authorization"), Bearer(kToken));
  // HeaderValue returns an optional, so these two checks demand that the header is absent, not
  // merely empty.
  EXPECT_FALSE(request.HeaderValue("Content-Type"));
  EXPECT_FALSE(request.HeaderValue("Idempotency-Key"));
  ExpectOnlyKnownHeaders(request);
}

// Encoding works on UTF-8 bytes: in "a b/c é" the space becomes %20, the slash %2F, and é, being
// the bytes C3 A9, becomes %C3%A9. An unencoded slash would split the id into two path segments,
// and an unencoded ? or # would end the path. A percent sign is itself encoded, so "100%" becomes
// 100%25. After the verb, --version is an ordinary id.
INSTANTIATE_TEST_SUITE_P(
    Verbs, StatusTest,
    ::testing::Values(StatusCase{"Plain", "req_1", "/v1/requests/req_1"},
                      StatusCase{"SpaceSlashAndAccent", "a b/c é",
                                 "/v1/requests/a%20b%2Fc%20%C3%A9"},
                      StatusCase{"UnreservedStay", "AZaz09-._~", "/v1/requests/AZaz09-._~"},
                      StatusCase{"PercentIsEncoded", "100%", "/v1/requests/100%25"},
                      StatusCase{"QueryAndFragmentCharacters", "a?b#c", "/v1/requests/a%3Fb%23c"},
                      StatusCase{"VersionSwitchIsAnId", "--version", "/v1/requests/--version"}),
    CaseName());

TEST_F(VerbsTest, StatusShowsTheHumansOutcome) {
  service_.AddRequest("req_9", "accepted", "alice@example.com");
  // Answering moves the request from "accepted" to "answered" and adds the outcome as a third part
  // of the line. It is fatal because without the answer the output below could not match.
  ASSERT_TRUE(service_.AnswerRequest("req_9", "approved"));
  const ProcessResult result = Vek({"status", "req_9"});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.out, Lines({"answered · req_9 → alice@example.com · approved"}));
  EXPECT_EQ(result.err, "");
}

TEST_F(VerbsTest, StatusOfAnUnknownRequestIsAProblem) {
  const ProcessResult result = Vek({"status", "req_404"});
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, Lines({"vek: not_found — No request with that id."}));
}

TEST_F(VerbsTest, CancelPostsNothingAtAll) {
  service_.AddRequest("req_1");
  const ProcessResult result = Vek({"cancel", "req_1"});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.out, Lines({"cancelled · req_1 → me"}));
  EXPECT_EQ(result.err, "");
  const RecordedRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/requests/req_1/cancel");
  EXPECT_EQ(request.body, "");
  // The empty POST must still state its length as 0, and with no body it must not declare a
  // content type.
  EXPECT_EQ(request.HeaderValue("Content-Length"), "0");
  EXPECT_EQ(request.HeaderValue("Authorization"), Bearer(kToken));
  EXPECT_FALSE(request.HeaderValue("Content-Type"));
  EXPECT_FALSE(request.HeaderValue("Idempotency-Key"));
  ExpectOnlyKnownHeaders(request);
}

TEST_F(VerbsTest, CancelEncodesTheId) {
  service_.AddRequest("a/b");
  const ProcessResult result = Vek({"cancel", "a/b"});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(OnlyRequest().target, "/v1/requests/a%2Fb/cancel");
}

// Only scheme, host and port of VEK_API_URL count. A path such as /api/ is dropped for all three
// kinds of call, and the second URL shows that a query and a fragment are dropped too.
TEST_F(VerbsTest, TheBaseUrlsPathIsReplaced) {
  service_.AddRequest("req_1");
  Environment environment = Env();
  environment["VEK_API_URL"] = service_.BaseUrl() + "/api/";
  Vek({"status", "req_1"}, environment);
  Vek({"cancel", "req_1"}, environment);
  Vek({"inform", "Hi"}, environment);
  environment["VEK_API_URL"] = service_.BaseUrl() + "/api/x?q=1#f";
  Vek({"status", "req_1"}, environment);
  const std::vector<RecordedRequest> requests = service_.Requests();
  // Each Vek() call returns only once its process has ended, so the requests are recorded in the
  // order of the runs. The check is fatal because the lines below index up to 3.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/v1/requests/req_1");
  EXPECT_EQ(requests[1].target, "/v1/requests/req_1/cancel");
  EXPECT_EQ(requests[2].target, "/v1/requests");
  EXPECT_EQ(requests[3].target, "/v1/requests/req_1");
}

// ---- --json ----

struct RawCase {
  const char* name;
  std::vector<std::string> args;
  CannedAnswer answer;
  int exitCode;
  std::optional<std::string> out = std::nullopt;  // when not the body as sent
};

class RawOutputTest : public VerbsTest, public ::testing::WithParamInterface<RawCase> {};

// With --json the answer goes to standard output whatever its status, and standard error stays
// empty even for a refusal, so only the exit code tells the two apart. All cases ask for the id
// "x", the one path that has the canned answer.
TEST_P(RawOutputTest, PrintsTheBodyUnchanged) {
  const RawCase& c = GetParam();
  service_.SetAnswer("GET", "/v1/requests/x", c.answer);
  const ProcessResult result = Vek(c.args);
  EXPECT_EQ(result.exitCode, c.exitCode) << Describe(result);
  // One newline is added to the body and nothing else. An empty body therefore prints a lone
  // newline, as in the cases EmptySuccess and NoContent.
  EXPECT_EQ(result.out, c.out.value_or(c.answer.body) + "\n");
  EXPECT_EQ(result.err, "");
}

// The odd spacing in Success would be lost if the JSON were parsed and written again.
// AtTheAnswerLimit subtracts 4 for the two brackets and two quotes, so the body is exactly
// kMaxAnswerBytes long. Two cases do change the bytes: E9 in ISO-8859-1 is printed as é in UTF-8,
// and a leading byte order mark (EF BB BF) is dropped.
INSTANTIATE_TEST_SUITE_P(
    Verbs, RawOutputTest,
    ::testing::Values(
        RawCase{"Success",
                {"--json", "status", "x"},
                Answer(200, R"({ "id" : "x",  "status":"accepted" } )"),
                0},
        RawCase{"SwitchLast", {"status", "x", "--json"}, Answer(200, R"({"id":"x"})"), 0},
        RawCase{"NotFound",
                {"--json", "status", "x"},
                Answer(404, R"({"code":"not_found","detail":"No request with that id."})"),
                1},
        RawCase{"EmptySuccess", {"--json", "status", "x"}, Answer(200, ""), 0},
        RawCase{"NoContent", {"--json", "status", "x"}, Answer(204, "", ""), 0},
        RawCase{
            "NotJson", {"--json", "status", "x"}, Answer(500, "upstream\nbroke", "text/plain"), 1},
        // As long as an answer may be.
        RawCase{"AtTheAnswerLimit",
                {"--json", "status", "x"},
                Answer(200, "[\"" + std::string(BuildInfo::kMaxAnswerBytes - 4, 'x') + "\"]"),
                0},
        RawCase{"DecodedByTheDeclaredCharset",
                {"--json", "status", "x"},
                Answer(200, "\"caf\xE9\"", "application/json; charset=iso-8859-1"),
                0,
                "\"café\""},
        RawCase{"ByteOrderMarkIsSkipped",
                {"--json", "status", "x"},
                Answer(200, "\xEF\xBB\xBF{}", "application/json"),
                0,
                "{}"}),
    CaseName());

TEST_F(VerbsTest, RawOutputOfACreateHasNoSecondLine) {
  const ProcessResult result = Vek({"--json", "inform", "Hi"});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  // The line that explains "accepted", which a create otherwise prints, would make the output
  // invalid as a single JSON document.
  EXPECT_EQ(result.out, Lines({R"({"id":"req_1","status":"accepted","recipient":"me"})"}));
  EXPECT_EQ(result.err, "");
}

// Only the first --json is taken as the switch. The second stays among the arguments and becomes
// the prompt, so the run both prints raw output and sends "--json" as its message.
TEST_F(VerbsTest, SecondJsonSwitchIsAMessage) {
  const ProcessResult result = Vek({"inform", "--json", "--json"});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.out, Lines({R"({"id":"req_1","status":"accepted","recipient":"me"})"}));
  EXPECT_EQ(OnlyRequest().body, std::string(R"({"intent":"notify","prompt":"--json",)") + kTail);
}

// ---- the service's refusals ----

TEST_F(VerbsTest, RefusedCredentialGetsTheCredentialHint) {
  const ProcessResult result = Vek({"inform", "Hi"}, Env(kWrongToken));
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_EQ(result.out, "");
  // The hint is a second line, indented by two spaces, after the service's own code and detail.
  EXPECT_EQ(result.err,
            Lines({"vek: unauthorized — The credential was not accepted.",
                   "  The credential was refused. Check VEK_ACCESS_TOKEN, or issue a new key on "
                   "the console's Agents page."}));
  // Shows that the refused credential really was sent, so the refusal came from the service and
  // not from a check inside vek.
  EXPECT_EQ(OnlyRequest().HeaderValue("Authorization"), Bearer(kWrongToken));
}

struct ProblemCase {
  const char* name;
  std::vector<std::string> args;
  std::string method;
  std::string path;
  CannedAnswer answer;
  std::string err;
};

class ProblemTest : public VerbsTest, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(ProblemTest, IsRenderedToStandardError) {
  const ProblemCase& c = GetParam();
  service_.SetAnswer(c.method, c.path, c.answer);
  const ProcessResult result = Vek(c.args);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.err);
}

// How the error line is chosen: a JSON problem gives its code and detail, with the title used only
// when there is no detail. An empty object falls back to http_401 and "no detail given", and still
// gets the credential hint. A reset time is appended as a sentence of its own. A body that isn't
// JSON is shown after "HTTP" and the status, and an empty one leaves nothing after the dash.
INSTANTIATE_TEST_SUITE_P(
    Verbs, ProblemTest,
    ::testing::Values(
        ProblemCase{"PlanHint",
                    {"request", "approval", "Ship it?"},
                    "POST",
                    "/v1/requests",
                    Answer(402, R"({"code":"plan_intent_unavailable","title":"Payment Required",)"
                                R"("detail":"Approval requests begin on a paid plan."})"),
                    Lines({"vek: plan_intent_unavailable — Approval requests begin on a paid plan.",
                           "  Free sends notifications only (vek inform). Asking a human for an "
                           "answer begins on a paid plan: " +
                               std::string(BuildInfo::kPricingUrl)})},
        ProblemCase{"ResetTime",
                    {"inform", "Hi"},
                    "POST",
                    "/v1/requests",
                    Answer(429, R"({"code":"daily_limit","detail":"Ten a day on Free.",)"
                                R"("resets_at":"2030-01-02T00:00:00Z"})"),
                    Lines({"vek: daily_limit — Ten a day on Free. Resets 2030-01-02T00:00:00Z."})},
        ProblemCase{"BareUnauthorized",
                    {"status", "x"},
                    "GET",
                    "/v1/requests/x",
                    Answer(401, "{}"),
                    Lines({"vek: http_401 — no detail given",
                           "  The credential was refused. Check VEK_ACCESS_TOKEN, or issue a new "
                           "key on the console's Agents page."})},
        ProblemCase{"TitleOnly",
                    {"cancel", "x"},
                    "POST",
                    "/v1/requests/x/cancel",
                    Answer(409, R"({"code":"conflict","title":"Already answered"})"),
                    Lines({"vek: conflict — Already answered"})},
        ProblemCase{"NotJson",
                    {"status", "x"},
                    "GET",
                    "/v1/requests/x",
                    Answer(502, "<html>Bad gateway</html>", "text/html"),
                    Lines({"vek: HTTP 502 — <html>Bad gateway</html>"})},
        ProblemCase{"EmptyBody",
                    {"status", "x"},
                    "GET",
                    "/v1/requests/x",
                    Answer(503, "", ""),
                    Lines({"vek: HTTP 503 — "})}),
    CaseName());

// ---- refusals before any call ----

enum class Given { Nothing, UrlOnly, Credential, BlankCredential };

// The field given says which variables the run gets, so a case can show what vek decides before it
// looks at its settings. Exit code 2 marks a refusal made locally, where the cases above expect 1
// for a refusal by the service.
struct LocalCase {
  const char* name;
  std::vector<std::string> args;
  Given given;
  int exitCode;
  std::string out;
  std::string err;
};

// The cases also pin the order of the checks. A --channel without a value is reported first, even
// for a moved verb. Next come the notices for moved verbs, which need no credential. Then the
// credential is checked, and only after that the form of the arguments: "status" without an id
// gets the credential refusal when none is set, and "Invalid arguments" when one is.
class LocalTest : public VerbsTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalTest, AnswersWithoutCallingTheService) {
  const LocalCase& c = GetParam();
  // Starts empty instead of from Env(), since each case must control which variables are set.
  Environment environment;
  if (c.given != Given::Nothing) environment["VEK_API_URL"] = service_.BaseUrl();
  if (c.given == Given::Credential) environment["VEK_ACCESS_TOKEN"] = std::string(kToken);
  // A space, a tab and U+3000, the ideographic space: a credential made only of whitespace counts
  // as missing, and whitespace is not limited to ASCII.
  if (c.given == Given::BlankCredential) environment["VEK_ACCESS_TOKEN"] = " \t\u3000";
  const ProcessResult result = Vek(c.args, environment);
  EXPECT_EQ(result.exitCode, c.exitCode) << Describe(result);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_TRUE(service_.Requests().empty());
}

// Help and version are expected to work with no variables set at all, and to ignore the words
// after the switch.
LocalCase Help(const char* name, std::vector<std::string> args) {
  return {name, std::move(args), Given::Nothing, 0, UsageText(), ""};
}
LocalCase Version(const char* name, std::vector<std::string> args) {
  return {name, std::move(args), Given::Nothing, 0, Lines({"vek " + VersionString()}), ""};
}
// Every refusal in this suite has exit code 2, an empty standard output and its whole text on
// standard error.
LocalCase Refused(const char* name, std::vector<std::string> args, Given given, std::string err) {
  return {name, std::move(args), given, 2, "", std::move(err)};
}

// Verbs are case-sensitive: "Send" is not the moved "send" but an unknown verb. Help counts only
// as the first word, so "--json --help" is invalid. In "inform --channel --json email" the switch
// is taken out first and the channel becomes "email", which leaves inform without a prompt. Had
// the channel been "--json", "email" would have been sent as a message.
INSTANTIATE_TEST_SUITE_P(
    Verbs, LocalTest,
    ::testing::Values(
        Help("NoArguments", {}), Help("ShortHelp", {"-h", "status"}), Help("LongHelp", {"--help"}),
        Version("LongVersion", {"--version"}), Version("ShortVersion", {"-V", "inform", "x"}),
        Refused(
            "Org", {"org", "list"}, Given::Nothing,
            Lines({"`vek org` is now `vek-ops org` — build it with ./scripts/install-vek.sh."})),
        Refused("Person", {"person"}, Given::Nothing,
                Lines({"`vek person` is now `vek-ops person` — build it with "
                       "./scripts/install-vek.sh."})),
        Refused("Send", {"send", "x"}, Given::Nothing, Lines({"`vek send` is now `vek inform`."})),
        Refused("Msg", {"msg"}, Given::Credential, Lines({"`vek msg` is now `vek inform`."})),
        Refused("Tell", {"tell", "x"}, Given::Nothing, Lines({"`vek tell` is now `vek inform`."})),
        Refused("Notify", {"--json", "notify"}, Given::Nothing,
                Lines({"`vek notify` is now `vek inform`."})),
        Refused("ChannelWithoutValue", {"inform", "x", "--channel"}, Given::Credential,
                Lines({"--channel needs a value: email or slack."})),
        Refused("ChannelWithoutValueBeforeMovedVerb", {"org", "--channel"}, Given::Nothing,
                Lines({"--channel needs a value: email or slack."})),
        Refused("ChannelWithoutValueBeforeDoctor", {"doctor", "--channel"}, Given::Nothing,
                Lines({"--channel needs a value: email or slack."})),
        Refused("NoCredential", {"inform", "Hi"}, Given::UrlOnly, std::string(kCredentialRefusal)),
        Refused("NoCredentialNorUrl", {"status", "x"}, Given::Nothing,
                std::string(kCredentialRefusal)),
        Refused("BlankCredential", {"cancel", "x"}, Given::BlankCredential,
                std::string(kCredentialRefusal)),
        Refused("NoCredentialBeforeInvalidForm", {"status"}, Given::UrlOnly,
                std::string(kCredentialRefusal)),
        Refused("CapitalisedVerbNeedsCredential", {"Send", "x"}, Given::UrlOnly,
                std::string(kCredentialRefusal)),
        Refused("StatusWithoutId", {"status"}, Given::Credential, std::string(kInvalidArguments)),
        Refused("StatusWithTwoIds", {"status", "a", "b"}, Given::Credential,
                std::string(kInvalidArguments)),
        Refused("CancelWithoutId", {"cancel"}, Given::Credential, std::string(kInvalidArguments)),
        Refused("InformAlone", {"inform"}, Given::Credential, std::string(kInvalidArguments)),
        Refused("InformWithThree", {"inform", "a", "b", "c"}, Given::Credential,
                std::string(kInvalidArguments)),
        Refused("ApprovalWithoutPrompt", {"request", "approval"}, Given::Credential,
                std::string(kInvalidArguments)),
        Refused("ApprovalWithThree", {"request", "approval", "a", "b", "c"}, Given::Credential,
                std::string(kInvalidArguments)),
        Refused("RequestSomethingElse", {"request", "review", "a", "b"}, Given::Credential,
                std::string(kInvalidArguments)),
        Refused("JsonAlone", {"--json"}, Given::Credential, std::string(kInvalidArguments)),
        Refused("JsonThenHelp", {"--json", "--help"}, Given::Credential,
                std::string(kInvalidArguments)),
        Refused("ChannelTakesTheWordAfterJson", {"inform", "--channel", "--json", "email"},
                Given::Credential, std::string(kInvalidArguments)),
        Refused("CapitalisedVerb", {"Send", "x"}, Given::Credential,
                std::string(kInvalidArguments))),
    CaseName());

// The fault server keeps the request head as it came, where the stand-in's
// HTTP parser would already have trimmed the header value.
TEST_F(VerbsTest, CredentialIsSentWithItsSurroundingSpaces) {
  testsupport::FaultServer recorder(
      {{"/v1/requests/x",
        testsupport::Respond(200, R"({"id":"x","status":"accepted","recipient":"me"})")}});
  ASSERT_TRUE(recorder.Start());
  // Two spaces on each side. Whitespace alone counts as no credential, but around a real one it is
  // kept and sent.
  const std::string credential = "  " + std::string(kToken) + "  ";
  const ProcessResult result =
      Vek({"status", "x"}, {{"VEK_API_URL", recorder.BaseUrl()}, {"VEK_ACCESS_TOKEN", credential}});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.out, Lines({"accepted · x → me"}));
  const std::vector<std::string> heads = recorder.Heads();
  ASSERT_EQ(heads.size(), 1u);
  // The line breaks at both ends of the search text make it match one complete header line.
  // Without the last one, a request that had lost the trailing spaces could not be told apart as
  // clearly.
  EXPECT_NE(heads[0].find("\r\nAuthorization: Bearer " + credential + "\r\n"), std::string::npos)
      << heads[0];
}

// ---- what the program does where the service cannot be used ----

struct TransportCase {
  const char* name;
  std::vector<std::string> args;
  // Inserted unescaped into a regular expression, so a path with characters such as a dot, plus or
  // question mark would need escaping here.
  std::string callText;  // method and path as sent
};

class RefusedConnectionTest : public VerbsTest,
                              public ::testing::WithParamInterface<TransportCase> {};

TEST_P(RefusedConnectionTest, NamesTheCallAndCurlsMessage) {
  const TransportCase& c = GetParam();
  RefusingPort closed;
  // Without a real port number, neither the URL nor the expected message below would mean
  // anything.
  ASSERT_NE(closed.Port(), 0);
  const std::string port = std::to_string(closed.Port());
  Environment environment = Env();
  environment["VEK_API_URL"] = "http://127.0.0.1:" + port;
  const ProcessResult result = Vek(c.args, environment);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_EQ(result.out, "");
  // A pattern is needed because the elapsed milliseconds vary. regex_match must cover the whole
  // text, so an additional line on standard error would fail.
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex("vek: " + c.callText + " failed: Failed to connect to 127\\.0\\.0\\.1 port " +
                 port + " after [0-9]+ ms: Couldn't connect to server\n")))
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, RefusedConnectionTest,
    ::testing::Values(TransportCase{"Status", {"status", "x"}, "GET /v1/requests/x"},
                      TransportCase{"StatusEncoded", {"status", "a b"}, "GET /v1/requests/a%20b"},
                      TransportCase{"Cancel", {"cancel", "x"}, "POST /v1/requests/x/cancel"},
                      TransportCase{"Inform", {"inform", "Hi"}, "POST /v1/requests"}),
    CaseName());

// The connection is made but closed before any reply, so the message is libcurl's "Empty reply
// from server" rather than a failure to connect, again preceded by the method and path of the
// call.
TEST_F(VerbsTest, HangUpWithoutAnswerIsATransportFailure) {
  CannedAnswer hangUp;
  hangUp.closeWithoutAnswer = true;
  service_.SetAnswer("GET", "/v1/requests/x", hangUp);
  const ProcessResult result = Vek({"status", "x"});
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, Lines({"vek: GET /v1/requests/x failed: Empty reply from server"}));
}

// A name and the text it stands for.
struct TextCase {
  const char* name;
  std::string text;
};

class BadApiUrlTest : public VerbsTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(BadApiUrlTest, IsRefusedBeforeAnyCall) {
  // Each form names the stand-in's port, so a request that got through shows.
  std::string url = GetParam().text;
  // The 4 is the length of "PORT". Every case must contain that word: without it find() returns
  // npos, and replace() throws std::out_of_range.
  url.replace(url.find("PORT"), 4, std::to_string(service_.Port()));
  Environment environment = Env();
  environment["VEK_API_URL"] = url;
  const ProcessResult result = Vek({"status", "x"}, environment);
  EXPECT_EQ(result.exitCode, 2) << Describe(result);
  EXPECT_EQ(result.out, "");
  // The wording is left open. What counts is that the message names the variable to correct and
  // fits on one line.
  EXPECT_NE(result.err.find("VEK_API_URL"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(service_.Requests().empty());
}

// None of these forms is repaired: a missing scheme is not filled in and a leading space is not
// trimmed. "localhost:PORT" is the deceptive one, since by URL syntax the host reads as a scheme.
INSTANTIATE_TEST_SUITE_P(Verbs, BadApiUrlTest,
                         ::testing::Values(TextCase{"NoScheme", "127.0.0.1:PORT"},
                                           TextCase{"HostAsScheme", "localhost:PORT"},
                                           TextCase{"OtherScheme", "ftp://127.0.0.1:PORT/"},
                                           TextCase{"LeadingSpace", " http://127.0.0.1:PORT"},
                                           TextCase{"SchemeRelative", "//127.0.0.1:PORT/"},
                                           TextCase{"Prose", "not a url PORT"}),
                         CaseName());

class UnsendableCredentialTest : public VerbsTest,
                                 public ::testing::WithParamInterface<TextCase> {};

TEST_P(UnsendableCredentialTest, IsRefusedWithoutShowingIt) {
  // The text is appended to the real token, so the runner's standing check for kToken covers every
  // case, including those that add only a line break.
  const std::string credential = std::string(kToken) + GetParam().text;
  // A message that repeated only the injected tail would not contain the token, so the marker in
  // that tail is watched for as well.
  vek_.AddSecret("7e21");  // in every injected part
  const ProcessResult result = Vek({"inform", "Hi"}, Env(credential));
  EXPECT_EQ(result.exitCode, 2) << Describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("VEK_ACCESS_TOKEN"), std::string::npos) << result.err;
  // Exactly one newline also shows that the line break inside the credential was not passed
  // through to the message.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(service_.Requests().empty());
}

// A carriage return or line feed could end the Authorization header early and let the rest pass as
// a header of its own. Even a trailing one is refused rather than trimmed, unlike surrounding
// spaces, which are sent.
INSTANTIATE_TEST_SUITE_P(
    Verbs, UnsendableCredentialTest,
    ::testing::Values(TextCase{"InjectedHeaderAfterLineFeed", "\nX-Injected-7e21: yes"},
                      TextCase{"InjectedHeaderAfterCrLf", "\r\nX-Injected-7e21: yes"},
                      TextCase{"CarriageReturnInside", "-cr-7e21\r-end"},
                      TextCase{"TrailingLineFeed", "\n"}, TextCase{"TrailingCarriageReturn", "\r"}),
    CaseName());

// ---- HTTPS ----

class HttpsTest : public ::testing::Test {
 protected:
  void TearDown() override { vek_.ExpectNoSecretPrinted(); }
  Environment Env(const StandIn& service, std::string_view host) const {
    return {{"VEK_API_URL", "https://" + std::string(host) + ":" + std::to_string(service.Port())},
            {"VEK_ACCESS_TOKEN", std::string(kToken)}};
  }
  VekRunner vek_;
};

TEST_F(HttpsTest, WorksWhenTheTestCaIsTrusted) {
  StandIn service(TlsOptions());
  ASSERT_TRUE(service.Start());
  service.AddRequest("req_1");
  // The certificate has to be valid for the IP address as well as for the name, which are matched
  // separately, so both are tried against the same running service.
  for (const std::string_view host : {"127.0.0.1", "localhost"}) {
    Environment environment = Env(service, host);
    environment["SSL_CERT_FILE"] = standin::TestDataPath("test-ca.pem");
    const ProcessResult result = vek_.Run({"status", "req_1"}, environment);
    EXPECT_EQ(result.exitCode, 0) << host << "\n" << Describe(result);
    EXPECT_EQ(result.out, Lines({"accepted · req_1 → me"}));
    EXPECT_EQ(result.err, "");
  }
  const std::vector<RecordedRequest> requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/requests/req_1");
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), Bearer(kToken));
}

struct UntrustedCase {
  const char* name;
  std::string certFile;
  std::string keyFile;
  std::optional<std::string> caFile;
  std::string curlMessage;
};

class UntrustedTest : public HttpsTest, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedTest, FailsWithCurlsCertificateMessage) {
  const UntrustedCase& c = GetParam();
  StandIn service(TlsOptions(c.certFile, c.keyFile));
  ASSERT_TRUE(service.Start());
  Environment environment = Env(service, "127.0.0.1");
  // Without a CA file the variable stays out of the environment altogether, which is different
  // from setting it to an empty path.
  if (c.caFile) environment["SSL_CERT_FILE"] = *c.caFile;
  const ProcessResult result = vek_.Run({"status", "x"}, environment);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, Lines({"vek: GET /v1/requests/x failed: " + c.curlMessage}));
  // The certificate is rejected during the TLS handshake, before any HTTP is sent, so the request
  // and the token in it don't reach the service.
  EXPECT_TRUE(service.Requests().empty());
}

// The first case uses a certificate whose issuer vek has not been told to trust. The second does
// supply the test CA, but a self-signed certificate was not issued by it, so the failure carries a
// different message.
INSTANTIATE_TEST_SUITE_P(
    Verbs, UntrustedTest,
    ::testing::Values(
        UntrustedCase{"TestCaNotTrusted", standin::TestDataPath("standin-cert.pem"),
                      standin::TestDataPath("standin-key.pem"), std::nullopt,
                      "SSL certificate problem: unable to get local issuer certificate"},
        UntrustedCase{"SelfSigned", standin::TestDataPath("selfsigned-cert.pem"),
                      standin::TestDataPath("selfsigned-key.pem"),
                      standin::TestDataPath("test-ca.pem"),
                      "SSL certificate problem: self-signed certificate"}),
    CaseName());

// ---- the stand-in program itself ----

TEST(StandInProgram, AnnouncesItsAddressAndRunsUntilStopped) {
  // Port 0 lets the system pick a free port, so the pattern accepts any number. The program is
  // meant to keep running, so the timeout after 500 ms is the expected end. VekRunner would count
  // that as a failure, which is one reason to call RunProcess directly. The address line has to be
  // printed before the time is up.
  const ProcessResult result = testsupport::RunProcess(testsupport::kStandInBinary, {"--port", "0"},
                                                       {}, std::chrono::milliseconds(500));
  EXPECT_TRUE(result.timedOut) << Describe(result);
  EXPECT_TRUE(std::regex_match(
      result.out,
      std::regex("stand-in service on http://127\\.0\\.0\\.1:[0-9]+ \\(Ctrl-C stops it\\)\n")))
      << result.out;
}

TEST(StandInProgram, RefusesAnUnknownOption) {
  const ProcessResult result =
      testsupport::RunProcess(testsupport::kStandInBinary, {"--bogus"}, {});
  // The same exit code that vek uses for arguments it can't accept, with the usage line on
  // standard error.
  EXPECT_EQ(result.exitCode, 2) << Describe(result);
  EXPECT_EQ(result.err, "usage: vek-standin [--port N] [--tls] [--token T]\n");
}

}  // namespace
