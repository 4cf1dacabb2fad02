#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HttpClient.h"
#include "Os.h"
#include "Program.h"
#include "ScopedEnv.h"
#include "StandIn.h"
#include "TestNames.h"

namespace {

using Args = std::vector<std::string>;
using standin::Answer;

const std::string kBreak(Os::LineBreak());
const std::string kCredentialMissing =
    "VEK_ACCESS_TOKEN is required. Browser login is not persisted by this MVP CLI.";
const std::string kUnsendable =
    "VEK_ACCESS_TOKEN holds a line break or NUL character and cannot be sent.";
const std::string kInvalid = "Invalid arguments. Run vek --help.";

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Main in this process, with the two variables set as given (none: unset)
// and no proxy, so the calls reach the stand-in on loopback. The previous
// environment comes back afterwards.
class ProgramMainTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
  // without a server.
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  RunResult Run(const Args& args, const std::optional<std::string>& url,
                const std::optional<std::string>& token) {
    url_.Set(url ? url->c_str() : nullptr);
    token_.Set(token ? token->c_str() : nullptr);
    RunResult result;
    // googletest allows one capture per stream at a time, so both have to be collected below
    // before the next Run, which some tests make on the same fixture.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result.exitCode = Program::Main(args);
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    return result;
  }

  RunResult Call(const Args& args, const std::string& token = "secret") {
    return Run(args, service_.BaseUrl(), token);
  }

  testsupport::NoProxy noProxy_;
  testsupport::ScopedEnv url_{"VEK_API_URL", nullptr};
  testsupport::ScopedEnv token_{"VEK_ACCESS_TOKEN", nullptr};
  standin::StandIn service_;
};

// --- Refusals found before any call ---------------------------------------

struct RefusalCase {
  const char* name;
  Args args;
  const char* url;  // "standin": the running stand-in; nullptr: unset
  std::optional<std::string> token;
  std::string err;
};

const std::string kBadUrl = "VEK_API_URL is not an absolute http or https URL: ";

// Takes its row from WithParamInterface, because TestWithParam would bring in a second
// testing::Test base beside the fixture's.
class ProgramRefusalTest : public ProgramMainTest,
                           public testing::WithParamInterface<RefusalCase> {};

TEST_P(ProgramRefusalTest, RefusesWithExitTwoAndSendsNothing) {
  const RefusalCase& c = GetParam();
  std::optional<std::string> url;
  if (c.url != nullptr) url = std::string(c.url) == "standin" ? service_.BaseUrl() : c.url;
  const RunResult r = Run(c.args, url, c.token);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err + kBreak);
  EXPECT_TRUE(service_.Requests().empty());
  // Looks for the first four characters, secr for secret, so a partly shown credential is caught
  // as well. The length check leaves out empty and very short tokens: find with an empty string
  // returns 0 and would fail the row.
  if (c.token && c.token->size() > 3) {
    EXPECT_EQ(r.err.find(c.token->substr(0, 4)), std::string::npos) << "credential shown";
  }
}

// The rows fix which refusal wins when several apply: a missing credential, then a bad URL, then a
// credential holding a line break, then the form. So an ftp URL with no credential reports the
// credential. A moved or retired verb is refused ahead of these, with both variables unset. A
// credential of white space alone counts as missing, even when it is U+3000 and U+00A0. An empty
// URL means the default, but one of two spaces is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramRefusalTest,
    testing::Values(
        RefusalCase{
            "CredentialUnset", {"inform", "hi"}, "standin", std::nullopt, kCredentialMissing},
        RefusalCase{"CredentialEmpty", {"status", "x"}, "standin", "", kCredentialMissing},
        RefusalCase{"CredentialSpaces", {"status", "x"}, "standin", "   ", kCredentialMissing},
        RefusalCase{"CredentialUnicodeSpace",
                    {"status", "x"},
                    "standin",
                    "\u3000\u00A0\t",
                    kCredentialMissing},
        RefusalCase{"CredentialBeforeForm",
                    {"--json", "--help"},
                    "standin",
                    std::nullopt,
                    kCredentialMissing},
        RefusalCase{"CredentialBeforeUrl",
                    {"status", "x"},
                    "ftp://host/",
                    std::nullopt,
                    kCredentialMissing},
        RefusalCase{
            "UrlOtherScheme", {"status", "x"}, "ftp://host/", "secret", kBadUrl + "ftp://host/"},
        RefusalCase{"UrlBlank", {"status", "x"}, "  ", "secret", kBadUrl + "  "},
        RefusalCase{"UrlWithoutScheme",
                    {"status", "x"},
                    "localhost:8080",
                    "secret",
                    kBadUrl + "localhost:8080"},
        RefusalCase{"UrlRelative", {"status", "x"}, "/v1", "secret", kBadUrl + "/v1"},
        RefusalCase{"UrlBeforeUnsendableCredential",
                    {"status", "x"},
                    "not a url",
                    "secret\nX-Evil: 1",
                    kBadUrl + "not a url"},
        RefusalCase{
            "CredentialWithLineFeed", {"status", "x"}, "standin", "secret\nX-Evil: 1", kUnsendable},
        RefusalCase{
            "CredentialWithCarriageReturn", {"status", "x"}, "standin", "secret\r", kUnsendable},
        RefusalCase{"UnsendableBeforeForm", {"inform"}, "standin", "secret\n", kUnsendable},
        RefusalCase{"InvalidForm", {"--json", "--help"}, "standin", "secret", kInvalid},
        RefusalCase{"CapitalVerbIsInvalid", {"Send", "x"}, "standin", "secret", kInvalid},
        // Empty counts as unset: the default URL, which is fine, then the form.
        RefusalCase{"EmptyUrlIsDefault", {"status"}, "", "secret", kInvalid},
        RefusalCase{
            "MovedVerbWithoutEnvironment",
            {"org", "x"},
            nullptr,
            std::nullopt,
            "`vek org` is now `vek-ops org` \u2014 build it with ./scripts/install-vek.sh."},
        RefusalCase{"RetiredVerbWithoutEnvironment",
                    {"notify", "x"},
                    nullptr,
                    std::nullopt,
                    "`vek notify` is now `vek inform`."}),
    testsupport::CaseName());

TEST_F(ProgramMainTest, VersionAndHelpNeedNoEnvironment) {
  RunResult r = Run({"-V", "status"}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.exitCode, 0);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // version open.
  EXPECT_EQ(r.out.rfind("vek ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  r = Run({}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Program::UsageText() + kBreak);
  EXPECT_EQ(r.err, "");
}

// --- The calls ------------------------------------------------------------

TEST_F(ProgramMainTest, StatusAndCancelEncodeTheIdAndCarryOnlyTheCredential) {
  // The id mixes characters that need escaping with ~-._, which stay as they are. The slash
  // matters most: sent raw, it would split the id into two path segments.
  service_.AddRequest("a b/\u00E9~-._");
  RunResult r = Call({"status", "a b/\u00E9~-._"}, " sec ret");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "accepted \u00B7 a b/\u00E9~-._ \u2192 me" + kBreak);
  r = Call({"cancel", "a b/\u00E9~-._"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "cancelled \u00B7 a b/\u00E9~-._ \u2192 me" + kBreak);

  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  // The space becomes %20, the slash %2F and U+00E9 its two UTF-8 bytes, %C3%A9, while the output
  // above shows the id in plain form.
  EXPECT_EQ(requests[0].target, "/v1/requests/a%20b%2F%C3%A9~-._");
  // The credential goes out untrimmed. (The server drops trailing spaces of
  // any header value, so only the inner and leading ones can be seen.)
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer  sec ret");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/requests/a%20b%2F%C3%A9~-._/cancel");
  EXPECT_EQ(requests[1].body, "");
  // A cancel has no body but still states its length, so the server needn't wait for more; with
  // nothing to describe, no content type is sent.
  EXPECT_EQ(requests[1].HeaderValue("Content-Length"), "0");
  EXPECT_EQ(requests[1].HeaderCount("Content-Type"), 0u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.HeaderCount("Idempotency-Key"), 0u);
  }
}

TEST_F(ProgramMainTest, PathOfTheBaseUrlIsReplaced) {
  service_.AddRequest("x");
  // Only scheme, host and port of the base URL count: /api/ and the query are dropped, so the
  // target isn't /api/v1/requests/x.
  const RunResult r = Run({"status", "x"}, service_.BaseUrl() + "/api/?q=1", "secret");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(service_.Requests()[0].target, "/v1/requests/x");
}

TEST_F(ProgramMainTest, CreateSendsTheBodyUnderAFreshKey) {
  // pager is neither email nor slack, yet it must reach the service unchanged, since the client
  // doesn't check the value.
  const RunResult first = Call({"inform", "--channel", "pager", "hi"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out,
            "accepted \u00B7 req_1 \u2192 me" + kBreak +
                "accepted is not delivered, and delivered is not read: vek status req_1" + kBreak);
  const RunResult second = Call({"request", "approval", "ok?"});
  EXPECT_EQ(second.exitCode, 0) << second.err;

  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/requests");
  // Compared as text, so the order of members counts too. Neither call names a recipient and the
  // second has no channel; such members are left out, not sent as null.
  EXPECT_EQ(requests[0].body, R"({"channel":"pager","intent":"notify","prompt":"hi","choices":[],)"
                              R"("expiresInMinutes":1440})");
  EXPECT_EQ(requests[0].HeaderValue("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer secret");
  EXPECT_EQ(requests[1].body,
            R"({"intent":"approveReject","prompt":"ok?","choices":[],"expiresInMinutes":1440})");

  // value_or turns a missing header into an empty string, which then fails the length check
  // instead of reading an empty optional.
  const auto key0 = requests[0].HeaderValue("Idempotency-Key").value_or("");
  const auto key1 = requests[1].HeaderValue("Idempotency-Key").value_or("");
  for (const std::string& key : {key0, key1}) {
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  }
  // Two creates must not share a key, or a service that honours it could take the second for a
  // repeat of the first.
  EXPECT_NE(key0, key1);
}

struct AnswerCase {
  const char* name;
  Args args;
  standin::CannedAnswer answer;
  int exitCode;
  std::string out;
  std::string err;
};

class ProgramAnswerTest : public ProgramMainTest, public testing::WithParamInterface<AnswerCase> {};

// Without --json a success goes to standard output and a failure, rendered as a problem, to the
// error stream. With --json the body goes to standard output as it came in both cases, and only
// the exit code tells them apart.
TEST_P(ProgramAnswerTest, ChoosesStreamAndExitCodeByStatus) {
  const AnswerCase& c = GetParam();
  // The answer is tied to this method and path, so each row has to be a status call for x; another
  // verb or id wouldn't get it.
  service_.SetAnswer("GET", "/v1/requests/x", c.answer);
  const RunResult r = Call(c.args);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

const std::string kProblem = R"({"code":"not_found","detail":"No request."})";

// An empty body still produces its line break. In DecodedByCharset the single byte E9 is read as
// ISO-8859-1 and printed as U+00E9 in UTF-8; the body isn't JSON, so it comes out without the
// status, id and recipient line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramAnswerTest,
    testing::Values(
        AnswerCase{"Problem",
                   {"status", "x"},
                   Answer(404, kProblem, "application/json"),
                   1,
                   "",
                   "vek: not_found \u2014 No request." + kBreak},
        AnswerCase{"ProblemRaw",
                   {"status", "--json", "x"},
                   Answer(404, kProblem, "application/json"),
                   1,
                   kProblem + kBreak,
                   ""},
        AnswerCase{"JsonBeforeVerb",
                   {"--json", "status", "x"},
                   Answer(200, R"({"id":"x"})", ""),
                   0,
                   R"({"id":"x"})" + kBreak,
                   ""},
        AnswerCase{
            "EmptySuccessRaw", {"--json", "status", "x"}, Answer(200, "", ""), 0, kBreak, ""},
        AnswerCase{"EmptySuccess", {"status", "x"}, Answer(204, "", ""), 0, kBreak, ""},
        AnswerCase{"RedirectIsNoSuccess",
                   {"status", "x"},
                   Answer(302, "", ""),
                   1,
                   "",
                   "vek: HTTP 302 \u2014 " + kBreak},
        AnswerCase{"DecodedByCharset",
                   {"status", "x"},
                   Answer(200, "caf\xE9", "text/plain; charset=iso-8859-1"),
                   0,
                   "caf\u00E9" + kBreak,
                   ""}),
    testsupport::CaseName());

TEST_F(ProgramMainTest, TransportFailureNamesTheCallAsSent) {
  standin::CannedAnswer hangUp;
  hangUp.closeWithoutAnswer = true;
  service_.SetAnswer("POST", "/v1/requests/a%20b/cancel", hangUp);
  const RunResult r = Call({"cancel", "a b"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  const std::string prefix = "vek: POST /v1/requests/a%20b/cancel failed: ";
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  // The wording of the reason is left open; there only has to be one between the prefix and the
  // line break.
  EXPECT_GT(r.err.size(), prefix.size() + kBreak.size());
  // The first line feed must be the last character, which also holds where kBreak is CR LF.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  EXPECT_EQ(r.err.find("secret"), std::string::npos);
}

// --- Failure lines --------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* method;
  const char* path;
  HttpFailure::Kind kind;
  const char* message;
  std::chrono::milliseconds timeout;
  std::string expected;
};

class ProgramDescribeFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ProgramDescribeFailureTest, OneLine) {
  const FailureCase& c = GetParam();
  const HttpFailure failure{c.kind, c.message};
  // The path is expected as given, already encoded, so %20 must not be escaped again.
  EXPECT_EQ(Program::DescribeFailure(c.method, c.path, failure, c.timeout), c.expected);
}

// A transport failure quotes the message, while a timeout ignores it and shows the limit in
// seconds with two decimals: 1250 ms gives 1.25s, and a message that speaks of 100001 milliseconds
// still comes out as 100.00s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramDescribeFailureTest,
    testing::Values(
        FailureCase{"Transport", "GET", "/v1/requests/a%20b", HttpFailure::Kind::Transport,
                    "Could not resolve host: x", HttpClient::kDefaultTimeout,
                    "vek: GET /v1/requests/a%20b failed: Could not resolve host: x"},
        FailureCase{"DefaultTimeout", "POST", "/v1/requests", HttpFailure::Kind::Timeout,
                    "Operation timed out after 100001 milliseconds", HttpClient::kDefaultTimeout,
                    "vek: POST /v1/requests timed out after 100.00s"},
        FailureCase{"FractionalTimeout", "POST", "/v1/requests/x/cancel",
                    HttpFailure::Kind::Timeout, "", std::chrono::milliseconds(1250),
                    "vek: POST /v1/requests/x/cancel timed out after 1.25s"}),
    testsupport::CaseName());

}  // namespace
