// The built vek where its output could do harm or go astray: control
// characters from outside shown in caret form on a terminal (and raw under
// --json), standard output on a full disk, closed, or a pipe nobody reads,
// and descriptors 0 to 2 closed at start.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "BuildInfo.h"
#include "ExpectedOutput.h"
#include "FaultServer.h"
#include "Jwt.h"
#include "StandIn.h"
#include "TestNames.h"
#include "VekBinary.h"

namespace {

using standin::Answer;
using standin::CannedAnswer;
using standin::StandIn;
using testsupport::ChildSetup;
using testsupport::Describe;
using testsupport::Environment;
using testsupport::FaultAction;
using testsupport::Lines;
using testsupport::MaskSeconds;
using testsupport::ProcessResult;

using Output = ChildSetup::Output;

constexpr std::string_view kFailedWrite = "vek: writing standard output failed: ";

std::string ApiKey() { return std::string(BuildInfo::kLiveApiKeyPrefix) + "0123456789abcdef"; }

// ---- control characters from outside, on a terminal and under --json ----

// A request document whose every shown value carries a control character:
// a screen clear, a CR that would print "approved" over "pending", a bell,
// and a C1 CSI (U+009B) in the outcome.
constexpr std::string_view kHostileRequest =
    R"({"id":"x\u001b[2J","status":"pending\rapproved","recipient":"me\u0007",)"
    R"("response":{"outcome":"\u009b31m"}})";
constexpr std::string_view kHostileProblem =
    R"({"code":"conflict\u007f","detail":"gone\u001b]8;;http://evil.test\u0007"})";

struct ShownCase {
  const char* name;
  std::vector<std::string> args;
  std::string method;
  std::string path;
  CannedAnswer answer;
  int exitCode;
  std::string out;
  std::string err;
};

class ShownTest : public testing::TestWithParam<ShownCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }
  StandIn service_;
};

TEST_P(ShownTest, ShowsControlCharactersInCaretFormOutsideJson) {
  const ShownCase& c = GetParam();
  service_.SetAnswer(c.method, c.path, c.answer);
  const ProcessResult r = testsupport::RunVek(
      c.args, {{"VEK_API_URL", service_.BaseUrl()}, {"VEK_ACCESS_TOKEN", ApiKey()}});
  EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
  EXPECT_EQ(r.out, c.out) << Describe(r);
  EXPECT_EQ(r.err, c.err) << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ShownTest,
    testing::Values(
        ShownCase{"RequestLine", {"status", "x"}, "GET", "/v1/requests/x",
                  Answer(200, std::string(kHostileRequest)), 0,
                  "pending^Mapproved \u00b7 x^[[2J \u2192 me^G \u00b7 ^[[31m\n", ""},
        ShownCase{"CreatedLines", {"inform", "hi"}, "POST", "/v1/requests",
                  Answer(201, R"({"id":"r\u0000\u001b[A","status":"accepted","recipient":"me"})"),
                  0,
                  Lines({"accepted \u00b7 r^@^[[A \u2192 me",
                         "accepted is not delivered, and delivered is not read: vek status "
                         "r^@^[[A"}),
                  ""},
        ShownCase{"ProblemLine", {"status", "x"}, "GET", "/v1/requests/x",
                  Answer(409, std::string(kHostileProblem)), 1, "",
                  "vek: conflict^? \u2014 gone^[]8;;http://evil.test^G\n"},
        ShownCase{"BodyThatIsNoJson", {"status", "x"}, "GET", "/v1/requests/x",
                  Answer(200, "\x1b[1Aapproved\r", "text/plain"), 0, "^[[1Aapproved^M\n", ""},
        ShownCase{"ProblemThatIsNoJson", {"status", "x"}, "GET", "/v1/requests/x",
                  Answer(502, "bad\x1b[2Kgateway\r\nagain", "text/plain"), 1, "",
                  "vek: HTTP 502 \u2014 bad^[[2Kgateway\r\nagain\n"},
        ShownCase{"C1FromALatin1Body", {"status", "x"}, "GET", "/v1/requests/x",
                  Answer(200, "x\x9b" "31m\x85", "text/plain; charset=iso-8859-1"), 0,
                  "x^[[31m^[E\n", ""},
        ShownCase{"JsonRequestStaysRaw", {"--json", "status", "x"}, "GET", "/v1/requests/x",
                  Answer(200, std::string(kHostileRequest)), 0,
                  std::string(kHostileRequest) + "\n", ""},
        ShownCase{"JsonProblemStaysRaw", {"--json", "status", "x"}, "GET", "/v1/requests/x",
                  Answer(409, std::string(kHostileProblem)), 1,
                  std::string(kHostileProblem) + "\n", ""},
        ShownCase{"JsonTextStaysRaw", {"--json", "status", "x"}, "GET", "/v1/requests/x",
                  Answer(200, std::string("\x1b[1A\x07\x00\r" "x\x9b", 9),
                         "text/plain; charset=iso-8859-1"),
                  0, std::string("\x1b[1A\x07\x00\r" "x\xc2\x9b\n", 11), ""}),
    testsupport::CaseName());

struct DoctorShownCase {
  const char* name;
  std::string credential;
  std::string method;  // empty: the stand-in answers as it always does
  std::string path;
  CannedAnswer answer;
  std::string line;  // the doctor's line that shows the value, elapsed time masked
};

class DoctorShownTest : public testing::TestWithParam<DoctorShownCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }
  StandIn service_;
};

TEST_P(DoctorShownTest, ShowsControlCharactersInCaretForm) {
  const DoctorShownCase& c = GetParam();
  if (!c.method.empty()) service_.SetAnswer(c.method, c.path, c.answer);
  const ProcessResult r = testsupport::RunVek(
      {"doctor"}, {{"VEK_API_URL", service_.BaseUrl()}, {"VEK_ACCESS_TOKEN", c.credential}});
  EXPECT_NE(MaskSeconds(r.out).find("\n" + c.line + "\n"), std::string::npos)
      << c.line << "\n" << Describe(r);
  EXPECT_EQ(r.err, "") << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, DoctorShownTest,
    testing::Values(
        DoctorShownCase{
            "VersionDescription", ApiKey(), "GET", "/version",
            Answer(200, R"({"name":"svc\u001b]0;owned\u0007","version":"1\r2"})"),
            "[ ok ] reachable: svc^[]0;owned^G 1^M2 in N.NNs"},
        DoctorShownCase{
            "ProblemDetail", ApiKey(), "GET", "/v1/requests",
            Answer(401, R"({"title":"Unauthorized\u001b[2J","detail":"no\u009b"})"),
            "[fail] authenticated call: GET /v1/requests returned 401 in N.NNs \u2014 "
            "Unauthorized^[[2J: no^[["},
        DoctorShownCase{
            "ProblemThatIsNoJson", ApiKey(), "GET", "/v1/requests",
            Answer(500, "oops\x1b[31m\x7f", "text/plain"),
            "[fail] authenticated call: GET /v1/requests returned 500 in N.NNs \u2014 "
            "oops^[[31m^?"},
        DoctorShownCase{
            "TokenClaims",
            testsupport::MakeJwt(R"({"iss":"\u001b]0;t\u0007","aud":["a\u009bb"],"sub":"\r"})"),
            "", "", {}, "[ ok ] token claims: iss=^[]0;t^G  aud=a^[[b  sub=^M"},
        DoctorShownCase{
            "RedactedCredential", "\x1b[2J\x1b[Hopaque-token\x07\x07\x07\x07", "", "", {},
            "[warn] credential: unrecognized credential ^[[2J^[[\u2026^G^G^G^G (23 chars)  "
            "[env VEK_ACCESS_TOKEN]"}),
    testsupport::CaseName());

// ---- standard output that cannot be written ----

// Every command, on a stream that takes nothing.
struct BrokenOutputCase {
  const char* name;
  std::vector<std::string> args;
  ChildSetup setup;
  int exitCode;
  std::string err;
  bool creates = false;  // the run creates a request
};

ChildSetup Out(Output out, bool ignoreSigpipe = false) {
  ChildSetup setup;
  setup.out = out;
  setup.ignoreSigpipe = ignoreSigpipe;
  return setup;
}

std::string FailedWrite(std::string_view message) {
  return std::string(kFailedWrite) + std::string(message) + "\n";
}

class BrokenOutputTest : public testing::TestWithParam<BrokenOutputCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    service_.AddRequest("x");
  }
  StandIn service_;
};

TEST_P(BrokenOutputTest, ReportsTheFailedWriteAndNeverExitsZero) {
  const BrokenOutputCase& c = GetParam();
  const std::vector<std::string>& args = c.args;
  const Environment environment{{"VEK_API_URL", service_.BaseUrl()},
                                {"VEK_ACCESS_TOKEN", ApiKey()}};
  const ProcessResult r = testsupport::RunProcess(testsupport::kVekBinary, args, environment,
                                                  c.setup);
  testsupport::ExpectCredentialNotPrinted(args, environment, r);
  EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
  EXPECT_EQ(r.termSignal, 0) << Describe(r);
  EXPECT_EQ(r.err, c.err) << Describe(r);
  if (c.creates) {
    // The request is made all the same: only its lines are lost.
    ASSERT_EQ(service_.Requests().size(), 1u);
    EXPECT_EQ(service_.Requests().front().method, "POST");
  }
}

const std::string kFull = FailedWrite("No space left on device");
const std::string kClosed = FailedWrite("Bad file descriptor");
const std::string kBrokenPipe = FailedWrite("Broken pipe");

INSTANTIATE_TEST_SUITE_P(
    Outputs, BrokenOutputTest,
    testing::Values(
        BrokenOutputCase{"InformOnAFullDisk", {"inform", "hi"}, Out(Output::DevFull), 1, kFull,
                         true},
        BrokenOutputCase{"VersionOnAFullDisk", {"--version"}, Out(Output::DevFull), 1, kFull},
        BrokenOutputCase{"HelpOnAFullDisk", {"--help"}, Out(Output::DevFull), 1, kFull},
        BrokenOutputCase{"StatusOnAFullDisk", {"status", "x"}, Out(Output::DevFull), 1, kFull},
        BrokenOutputCase{
            "JsonStatusOnAFullDisk", {"--json", "status", "x"}, Out(Output::DevFull), 1, kFull},
        BrokenOutputCase{"DoctorOnAFullDisk", {"doctor"}, Out(Output::DevFull), 1, kFull},
        // An exit code of 1 or 2 stays; the lost output is still reported.
        BrokenOutputCase{"JsonNotFoundOnAFullDisk", {"--json", "status", "gone"},
                         Out(Output::DevFull), 1, kFull},
        BrokenOutputCase{"RefusalOnAFullDisk", {"doctor", "--Help"}, Out(Output::DevFull), 2,
                         "Unknown doctor option: --Help\n" + kFull},
        // Nothing meant for standard output, so nothing was lost.
        BrokenOutputCase{"ProblemOnAFullDisk", {"status", "gone"}, Out(Output::DevFull), 1,
                         "vek: not_found \u2014 No request with that id.\n"},
        BrokenOutputCase{"StatusWithOutputClosed", {"status", "x"}, Out(Output::Closed), 1,
                         kClosed},
        BrokenOutputCase{"VersionWithOutputClosed", {"--version"}, Out(Output::Closed), 1,
                         kClosed},
        BrokenOutputCase{"RefusalWithOutputClosed", {"--channel"}, Out(Output::Closed), 2,
                         "--channel needs a value: email or slack.\n"},
        BrokenOutputCase{"StatusIntoABrokenPipe", {"status", "x"},
                         Out(Output::ReaderGone, true), 1, kBrokenPipe},
        BrokenOutputCase{"JsonStatusIntoABrokenPipe", {"--json", "status", "x"},
                         Out(Output::ReaderGone, true), 1, kBrokenPipe},
        BrokenOutputCase{"DoctorIntoABrokenPipe", {"doctor"}, Out(Output::ReaderGone, true), 1,
                         kBrokenPipe}),
    testsupport::CaseName());

// With the default SIGPIPE a reader that is gone ends vek, as it ends any
// filter: no line, no exit code.
TEST(BrokenPipeTest, TheDefaultSigpipeEndsTheRun) {
  StandIn service;
  ASSERT_TRUE(service.Start());
  service.AddRequest("x");
  const Environment environment{{"VEK_API_URL", service.BaseUrl()},
                                {"VEK_ACCESS_TOKEN", ApiKey()}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status", "x"}, {"--version"}, {"doctor"}}) {
    const ProcessResult r = testsupport::RunProcess(testsupport::kVekBinary, args, environment,
                                                    Out(Output::ReaderGone));
    EXPECT_EQ(r.termSignal, SIGPIPE) << args.front() << "\n" << Describe(r);
    EXPECT_EQ(r.err, "") << args.front();
  }
}

// ---- descriptors 0 to 2 closed at start ----

std::string HttpAnswer(std::string_view statusLine, std::string_view body) {
  return "HTTP/1.1 " + std::string(statusLine) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

struct ClosedAtStartCase {
  const char* name;
  std::vector<std::string> args;
  std::string answer;
  int exitCode;
};

class ClosedAtStartTest : public testing::TestWithParam<ClosedAtStartCase> {};

// Every call gets the case's answer, and every byte the client sends is
// kept, so a line that went into the connection instead of a standard
// stream shows.
TEST_P(ClosedAtStartTest, NoOutputReachesTheServicesConnection) {
  const ClosedAtStartCase& c = GetParam();
  FaultAction answer;
  answer.bytes = c.answer;
  testsupport::FaultServer server(
      {{"/version", answer}, {"/v1/requests", answer}, {"/v1/requests/x", answer}});
  ASSERT_TRUE(server.Start());
  ChildSetup setup;
  setup.closeStandardStreams = true;
  const ProcessResult r = testsupport::RunProcess(
      testsupport::kVekBinary, c.args,
      {{"VEK_API_URL", server.BaseUrl()}, {"VEK_ACCESS_TOKEN", ApiKey()}}, setup);
  EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
  // Request heads and nothing else.
  static const std::regex heads("((GET|POST) [^\r\n]* HTTP/1\\.1\r\n([^\r\n]+\r\n)*\r\n)+");
  std::string received;
  for (const std::string& bytes : server.Received()) received += bytes;
  EXPECT_TRUE(std::regex_match(received, heads)) << received;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ClosedAtStartTest,
    testing::Values(
        // The request line was meant for the closed standard output: lost, so 1.
        ClosedAtStartCase{"AnsweredStatus", {"status", "x"},
                          HttpAnswer("200 OK", R"({"id":"x","status":"accepted"})"), 1},
        ClosedAtStartCase{"RefusedStatus", {"status", "x"},
                          HttpAnswer("401 Unauthorized", R"({"code":"unauthorized"})"), 1},
        ClosedAtStartCase{"Doctor", {"doctor"}, HttpAnswer("200 OK", "{}"), 1}),
    testsupport::CaseName());

}  // namespace
