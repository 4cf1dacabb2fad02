// The built vek against a service that misbehaves: connections refused or
// dropped, answers cut short or not HTTP, untrusted TLS, silence, and bodies
// that are huge, not UTF-8 or nested too deep. For the verbs and for both of
// the doctor's probes: the exact lines, the exit code, and no hang (the
// process harness's time-out is the guard).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BuildInfo.h"
#include "ExpectedOutput.h"
#include "FaultServer.h"
#include "StandIn.h"
#include "TestNames.h"
#include "VekBinary.h"

namespace {

using standin::StandIn;
using testsupport::CaseName;
using testsupport::Environment;
using testsupport::FaultAction;
using testsupport::FaultScript;
using testsupport::FaultServer;
using testsupport::kDoctorStopLine;
using testsupport::Lines;
using testsupport::ProcessResult;
using testsupport::RefusingPort;

constexpr std::string_view kToken = "faults-token-3f8a61c2";
constexpr std::string_view kVersionDocument = R"({"name":"fault-server","version":"1"})";
constexpr std::string_view kReplacement = "\uFFFD";

std::string ApiKey() { return std::string(BuildInfo::kLiveApiKeyPrefix) + "0f1e2d3c4b5a6978"; }

// The result in a few lines, with long streams cut: some bodies are megabytes.
std::string Brief(const ProcessResult& result) {
  const auto cut = [](const std::string& text) {
    return text.size() <= 600
               ? text
               : text.substr(0, 600) + "... (" + std::to_string(text.size()) + " bytes)";
  };
  ProcessResult shown = result;
  shown.out = cut(result.out);
  shown.err = cut(result.err);
  return testsupport::Describe(shown);
}

// Equality that reports where long texts part instead of printing them.
testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const std::size_t at = static_cast<std::size_t>(parted.first - actual.begin());
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; they part at "
         << at << ": \"" << actual.substr(at, 40) << "\" for \"" << expected.substr(at, 40) << "\"";
}

std::string RegexEscape(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (std::string_view(".^$|()[]{}*+?\\/-").find(c) != std::string_view::npos) {
      escaped.push_back('\\');
    }
    escaped.push_back(c);
  }
  return escaped;
}

testing::AssertionResult Matches(const std::string& text, const std::string& pattern) {
  if (std::regex_match(text, std::regex(pattern))) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << text << "\"\ndoes not match\n\"" << pattern << "\"";
}

// ---- the faults, and a service that has one ----

enum class Fault {
  Refused,              // nothing listens on the port
  ClosedWithoutAnswer,  // the request is read, then the connection closed
  HalfBody,             // 50 of 100 announced bytes, then closed
  NotHttp,              // the status line is no HTTP status line
  ShortStatusCode,      // a status line with a two-digit code
  BadContentLength,     // a header block curl refuses
  SelfSignedTls,        // TLS with a certificate nobody trusts
  NeverAnswers,         // the request is read and then nothing happens
};

FaultAction ActionFor(Fault fault) {
  switch (fault) {
    case Fault::ClosedWithoutAnswer:
      return testsupport::CloseWithoutAnswer();
    case Fault::HalfBody:
      return testsupport::HalfBody(200, 100);
    case Fault::NotHttp:
      return testsupport::MalformedStatusLine("HELLO WORLD");
    case Fault::ShortStatusCode:
      return testsupport::MalformedStatusLine("HTTP/1.1 42 Short");
    case Fault::BadContentLength:
      return testsupport::RawBytes("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n{}");
    case Fault::NeverAnswers:
      return testsupport::NeverAnswer();
    case Fault::Refused:
    case Fault::SelfSignedTls:
      break;  // not played by the fault server alone
  }
  return testsupport::NeverAnswer();
}

// libcurl's message for the fault, as a regular expression.
std::string MessagePattern(Fault fault, int port) {
  switch (fault) {
    case Fault::Refused:
      return "Failed to connect to 127\\.0\\.0\\.1 port " + std::to_string(port) +
             " after [0-9]+ ms: Couldn't connect to server";
    case Fault::ClosedWithoutAnswer:
      return "Empty reply from server";
    case Fault::HalfBody:
      return "transfer closed with 50 bytes remaining to read";
    case Fault::NotHttp:
      return "Received HTTP/0\\.9 when not allowed";
    case Fault::ShortStatusCode:
      return "Unsupported response code in HTTP response";
    case Fault::BadContentLength:
      return "Invalid Content-Length: value";
    case Fault::SelfSignedTls:
      return "SSL certificate problem: self-signed certificate";
    case Fault::NeverAnswers:
      break;  // a time-out has a text of its own
  }
  return "";
}

// A service that fails in one way on one request target. With versionFirst,
// GET /version first answers normally, as the doctor's authenticated call
// needs; the fault then has to reach the second request.
class FaultyService {
 public:
  FaultyService(Fault fault, std::string target, bool versionFirst)
      : fault_(fault), target_(std::move(target)), versionFirst_(versionFirst) {}

  bool Start() {
    if (fault_ == Fault::SelfSignedTls) return StartTls();
    FaultScript script;
    if (fault_ == Fault::Refused) {
      if (!versionFirst_) {
        refusing_.emplace();
        port_ = refusing_->Port();
        base_ = "http://127.0.0.1:" + std::to_string(port_);
        return port_ != 0;
      }
      // The answer closes the connection; the next one is refused.
      script["/version"] = testsupport::RespondThenRefuse(200, std::string(kVersionDocument));
    } else {
      if (versionFirst_) {
        script["/version"] = testsupport::Respond(200, std::string(kVersionDocument));
      }
      script[target_] = ActionFor(fault_);
    }
    server_ = std::make_unique<FaultServer>(std::move(script));
    if (!server_->Start()) return false;
    port_ = server_->Port();
    base_ = server_->BaseUrl();
    return true;
  }

  int Port() const { return port_; }
  std::string BaseUrl() const { return base_; }
  Environment Env(const std::string& credential) const {
    Environment environment{{"VEK_API_URL", base_}, {"VEK_ACCESS_TOKEN", credential}};
    // The test CA, for the stand-in that answers /version; never the
    // self-signed certificate.
    if (trusted_) environment["SSL_CERT_FILE"] = standin::TestDataPath("test-ca.pem");
    return environment;
  }
  // The fault server, when one plays the fault.
  const FaultServer* Server() const { return server_.get(); }

 private:
  bool StartTls() {
    selfSigned_ = std::make_unique<StandIn>(standin::TlsOptions(
        standin::TestDataPath("selfsigned-cert.pem"), standin::TestDataPath("selfsigned-key.pem")));
    if (!selfSigned_->Start()) return false;
    if (!versionFirst_) {
      port_ = selfSigned_->Port();
      base_ = selfSigned_->BaseUrl();
      return true;
    }
    // The first connection reaches a trusted stand-in, which answers
    // /version and closes; the second reaches the self-signed one.
    trusted_ = std::make_unique<StandIn>(standin::TlsOptions());
    if (!trusted_->Start()) return false;
    standin::CannedAnswer version;
    version.body = std::string(kVersionDocument);
    version.closeAfterAnswer = true;
    trusted_->SetAnswer("GET", "/version", version);
    server_ = std::make_unique<FaultServer>(
        FaultScript{}, std::vector<int>{trusted_->Port(), selfSigned_->Port()});
    if (!server_->Start()) return false;
    port_ = server_->Port();
    base_ = "https://127.0.0.1:" + std::to_string(port_);
    return true;
  }

  Fault fault_;
  std::string target_;
  bool versionFirst_;
  int port_ = 0;
  std::string base_;
  std::optional<RefusingPort> refusing_;
  std::unique_ptr<StandIn> selfSigned_;
  std::unique_ptr<StandIn> trusted_;
  std::unique_ptr<FaultServer> server_;
};

// ---- verbs: an exchange that fails ----

struct Verb {
  const char* name;
  std::vector<std::string> args;
  std::string call;  // method and target as sent
};

struct VerbFaultCase {
  std::string name;
  Verb verb;
  Fault fault;
};

class VerbFaultTest : public testing::TestWithParam<VerbFaultCase> {};

TEST_P(VerbFaultTest, WritesOneLineNamingTheCallAndExitsOne) {
  const VerbFaultCase& c = GetParam();
  const std::string target = c.verb.call.substr(c.verb.call.find(' ') + 1);
  FaultyService service(c.fault, target, false);
  ASSERT_TRUE(service.Start());
  const ProcessResult r = testsupport::RunVek(c.verb.args, service.Env(std::string(kToken)));
  ASSERT_FALSE(r.timedOut) << Brief(r);
  EXPECT_EQ(r.exitCode, 1) << Brief(r);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Matches(r.err, "vek: " + RegexEscape(c.verb.call) +
                                 " failed: " + MessagePattern(c.fault, service.Port()) + "\n"));
  // Sent once: no retry on a fresh connection.
  if (const FaultServer* server = service.Server()) {
    EXPECT_EQ(server->Targets(), std::vector<std::string>{target});
    EXPECT_EQ(server->Connections(), 1);
  }
}

std::vector<VerbFaultCase> VerbFaultCases() {
  const Verb verbs[] = {
      {"Status", {"status", "x"}, "GET /v1/requests/x"},
      {"Cancel", {"cancel", "x"}, "POST /v1/requests/x/cancel"},
      {"Inform", {"inform", "Hi"}, "POST /v1/requests"},
  };
  const std::pair<const char*, Fault> faults[] = {
      {"Refused", Fault::Refused},
      {"ClosedWithoutAnswer", Fault::ClosedWithoutAnswer},
      {"HalfBody", Fault::HalfBody},
      {"NotHttp", Fault::NotHttp},
      {"ShortStatusCode", Fault::ShortStatusCode},
      {"BadContentLength", Fault::BadContentLength},
      {"SelfSignedTls", Fault::SelfSignedTls},
  };
  std::vector<VerbFaultCase> cases;
  for (const Verb& verb : verbs) {
    for (const auto& [name, fault] : faults) {
      cases.push_back({std::string(verb.name) + name, verb, fault});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, VerbFaultTest, testing::ValuesIn(VerbFaultCases()), CaseName());

// ---- verbs: answers that are hard to show ----

// Stands for the body as sent in the expected texts below: the big bodies
// are made only by the test that needs them.
constexpr std::string_view kBody = "{body}";

struct BodyCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string contentType;
  std::string (*body)();
  int exitCode;
  std::string out;
  std::string err;
};

class BodyTest : public testing::TestWithParam<BodyCase> {};

std::string WithBody(std::string text, const std::string& body) {
  if (const std::size_t at = text.find(kBody); at != std::string::npos) {
    text.replace(at, kBody.size(), body);
  }
  return text;
}

TEST_P(BodyTest, IsShownWholeAndExitsByTheStatus) {
  const BodyCase& c = GetParam();
  const std::string body = c.body();
  FaultServer server({{"/v1/requests/x", testsupport::Respond(c.status, body, c.contentType)}});
  ASSERT_TRUE(server.Start());
  const ProcessResult r = testsupport::RunVek(
      c.args, {{"VEK_API_URL", server.BaseUrl()}, {"VEK_ACCESS_TOKEN", std::string(kToken)}});
  ASSERT_FALSE(r.timedOut) << Brief(r);
  EXPECT_EQ(r.termSignal, 0) << Brief(r);
  EXPECT_EQ(r.exitCode, c.exitCode) << Brief(r);
  EXPECT_TRUE(SameText(r.out, WithBody(c.out, body)));
  EXPECT_TRUE(SameText(r.err, WithBody(c.err, body)));
}

// The big bodies are as long as an answer may be: the limit itself is read.
constexpr std::size_t kLimit = BuildInfo::kMaxAnswerBytes;

// Text that is not JSON, every line different.
std::string BigText() {
  std::string text;
  for (int line = 0; text.size() < kLimit; ++line) {
    text += "line " + std::to_string(line) + " of a body that is not JSON\n";
  }
  text.resize(kLimit);
  return text;
}

std::string BigRequestDocument() {
  const std::string head = R"({"id":"x","status":"accepted","recipient":"me","padding":")";
  const std::string tail = "\"}";
  return head + std::string(kLimit - head.size() - tail.size(), 'p') + tail;
}

// Stray bytes of each kind: each becomes one U+FFFD.
std::string BadBytes() { return "ok \xFF\xFE done \x80 \xC3( end \xE2\x82"; }
std::string BadByteInAnId() {
  return "{\"id\":\"r\xFF"
         "1\",\"status\":\"accepted\",\"recipient\":\"me\"}";
}
std::string BadByteInADetail() { return "{\"code\":\"conflict\",\"detail\":\"no \xC0 way\"}"; }

std::string Nested(std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += open;
  text += inner;
  for (int i = 0; i < 1000; ++i) text += close;
  return text;
}
std::string DeepArray() { return Nested("[", "", "]"); }
std::string DeepObject() { return Nested(R"({"a":)", "1", "}"); }

std::vector<BodyCase> BodyCases() {
  const std::string json = "application/json";
  const std::string text = "text/plain";
  const std::vector<std::string> status{"status", "x"};
  const std::vector<std::string> raw{"--json", "status", "x"};
  const std::string r(kReplacement);
  const std::string badBytesShown = "ok " + r + r + " done " + r + " " + r + "( end " + r + r;
  const std::string body(kBody);
  return {
      {"BigJsonRaw", raw, 200, json, BigRequestDocument, 0, body + "\n", ""},
      {"BigJsonRendered", status, 200, json, BigRequestDocument, 0, "accepted · x → me\n", ""},
      {"BigTextUnchanged", status, 200, text, BigText, 0, body + "\n", ""},
      {"BigTextProblem", status, 500, text, BigText, 1, "", "vek: HTTP 500 — " + body + "\n"},
      {"BadBytesInText", status, 200, text, BadBytes, 0, badBytesShown + "\n", ""},
      {"BadBytesInAProblem", status, 404, text, BadBytes, 1, "",
       "vek: HTTP 404 — " + badBytesShown + "\n"},
      {"BadBytesRaw", raw, 503, text, BadBytes, 1, badBytesShown + "\n", ""},
      {"BadByteInAnId", status, 200, json, BadByteInAnId, 0, "accepted · r" + r + "1 → me\n", ""},
      {"BadByteInADetail", status, 409, json, BadByteInADetail, 1, "",
       "vek: conflict — no " + r + " way\n"},
      {"DeepArray", status, 200, json, DeepArray, 0, body + "\n", ""},
      {"DeepObjectProblem", status, 400, json, DeepObject, 1, "", "vek: HTTP 400 — " + body + "\n"},
      {"DeepObjectRaw", raw, 200, json, DeepObject, 0, body + "\n", ""},
  };
}

INSTANTIATE_TEST_SUITE_P(Faults, BodyTest, testing::ValuesIn(BodyCases()), CaseName());

// ---- the doctor's probes ----

enum class Probe { Reachable, AuthenticatedCall };

struct ProbeCase {
  std::string name;
  Probe probe;
  Fault fault;
};

class ProbeFaultTest : public testing::TestWithParam<ProbeCase> {};

// The doctor's lines after its banner and install line.
std::string AfterInstallLine(const std::string& out) {
  std::size_t at = 0;
  for (int line = 0; line < 3 && at != std::string::npos; ++line) {
    at = out.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : out.substr(at);
}

std::string ExpectedTail(const ProbeCase& c, const FaultyService& service) {
  const std::string base = service.BaseUrl() + "/";
  const std::string failure = c.fault == Fault::NeverAnswers
                                  ? " timed out after 15\\.00s"
                                  : " failed: " + MessagePattern(c.fault, service.Port());
  std::string pattern = RegexEscape(Lines({"[ ok ] api url: " + base + " [env]"}));
  if (c.probe == Probe::Reachable) {
    return pattern + RegexEscape("[fail] reachable: GET /version") + failure + "\n" +
           RegexEscape(Lines({"       hint: Check network egress and VEK_API_URL (" + base + ").",
                              kDoctorStopLine, "", "1 check failed"}));
  }
  const std::string key = ApiKey();
  const std::string redacted = key.substr(0, 6) + "\u2026" + key.substr(key.size() - 4) + " (" +
                               std::to_string(key.size()) + " chars)";
  return pattern + RegexEscape("[ ok ] reachable: fault-server 1 in ") + "[0-9]+\\.[0-9]{2}s\n" +
         RegexEscape(Lines({"[ ok ] credential: " + std::string(BuildInfo::kLiveApiKeyPrefix) +
                            " API key " + redacted +
                            "  [env VEK_ACCESS_TOKEN] \u2014 scopes are held server-side; the "
                            "authenticated call below settles them"})) +
         RegexEscape("[fail] authenticated call: GET /v1/requests") + failure + "\n" +
         RegexEscape(Lines({"", "1 check failed"}));
}

TEST_P(ProbeFaultTest, FailsTheCheckWithCurlsMessage) {
  const ProbeCase& c = GetParam();
  const bool authenticated = c.probe == Probe::AuthenticatedCall;
  FaultyService service(c.fault, authenticated ? "/v1/requests?limit=1" : "/version",
                        authenticated);
  ASSERT_TRUE(service.Start());
  const ProcessResult r = testsupport::RunVek({"doctor"}, service.Env(ApiKey()));
  ASSERT_FALSE(r.timedOut) << Brief(r);
  EXPECT_EQ(r.exitCode, 1) << Brief(r);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Matches(AfterInstallLine(r.out), ExpectedTail(c, service)));
}

std::vector<ProbeCase> ProbeCases() {
  const std::pair<const char*, Fault> faults[] = {
      {"Refused", Fault::Refused},
      {"ClosedWithoutAnswer", Fault::ClosedWithoutAnswer},
      {"HalfBody", Fault::HalfBody},
      {"NotHttp", Fault::NotHttp},
      {"SelfSignedTls", Fault::SelfSignedTls},
      {"NeverAnswers", Fault::NeverAnswers},  // the 15-second time-out: slow
  };
  std::vector<ProbeCase> cases;
  for (const auto& [probeName, probe] :
       {std::pair{"Reachable", Probe::Reachable},
        std::pair{"AuthenticatedCall", Probe::AuthenticatedCall}}) {
    for (const auto& [name, fault] : faults) {
      cases.push_back({std::string(probeName) + name, probe, fault});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, ProbeFaultTest, testing::ValuesIn(ProbeCases()), CaseName());

// ---- the credential guard of every end-to-end run ----

TEST(CredentialGuardTest, APrintedCredentialFailsTheTest) {
  ProcessResult leaked;
  leaked.err = "vek: GET /v1/requests failed: Bearer secret-7 refused\n";
  EXPECT_NONFATAL_FAILURE(testsupport::ExpectCredentialNotPrinted(
                              {"status", "x"}, {{"VEK_ACCESS_TOKEN", "secret-7"}}, leaked),
                          "printed VEK_ACCESS_TOKEN on standard error");
  // Sent with blanks around it, shown without them: still the credential.
  EXPECT_NONFATAL_FAILURE(testsupport::ExpectCredentialNotPrinted(
                              {"status", "x"}, {{"VEK_ACCESS_TOKEN", "  secret-7\n"}}, leaked),
                          "printed VEK_ACCESS_TOKEN on standard error");
}

TEST(CredentialGuardTest, TheDoctorsMaskedFormPasses) {
  ProcessResult masked;
  masked.out =
      "[ ok ] credential: vek_live_ API key vek_li\u2026cdef (25 chars)\n"
      "[warn] credential: unrecognized credential ******\n";
  testsupport::ExpectCredentialNotPrinted(
      {"doctor"}, {{"VEK_ACCESS_TOKEN", "vek_live_0123456789abcdef"}}, masked);
  // Too short to look for: "x" is in every text.
  testsupport::ExpectCredentialNotPrinted({"doctor"}, {{"VEK_ACCESS_TOKEN", "vek"}}, masked);
}

}  // namespace
