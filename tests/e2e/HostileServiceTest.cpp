// The built vek against a service and an environment that mean harm: answers
// that never end, and passwords in VEK_API_URL and in a proxy variable. No
// answer is read past the limit, and no password is sent or printed.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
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

using namespace std::chrono_literals;

using testsupport::Environment;
using testsupport::FaultAction;
using testsupport::FaultScript;
using testsupport::FaultServer;
using testsupport::kDoctorStopLine;
using testsupport::Lines;
using testsupport::ProcessResult;
using testsupport::RefusingPort;

constexpr std::string_view kToken = "hostile-token-5d1e93b7";
// Every run here ends in well under a second; a hang fails long before the
// program's own time-outs.
constexpr auto kRunLimit = 10s;

std::string ApiKey() { return std::string(BuildInfo::kLiveApiKeyPrefix) + "7a6b5c4d3e2f1a0b"; }

std::string LimitMessage() {
  return "the answer is larger than " + std::to_string(BuildInfo::kMaxAnswerBytes) + " bytes";
}

// vek, failing the test when a secret shows on either stream.
ProcessResult Vek(const std::vector<std::string>& args, const Environment& environment,
                  std::initializer_list<std::string_view> secrets = {}) {
  const ProcessResult r = testsupport::RunVek(args, environment, kRunLimit);
  EXPECT_FALSE(r.timedOut) << testsupport::Describe(r);
  for (const std::string_view secret : secrets) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << " on standard output:\n" << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " on standard error:\n" << r.err;
  }
  return r;
}

testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << part << "\"\nnot in\n\"" << text << "\"";
}

// The values of every header of that name in a request head, in order.
std::vector<std::string> HeaderValues(const std::string& head, std::string_view name) {
  std::vector<std::string> values;
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos && start + 2 < head.size()) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    const bool named =
        colon != std::string::npos && standin::SameHeaderName(line.substr(0, colon), name);
    if (named) values.push_back(line.substr(line.find_first_not_of(' ', colon + 1)));
    start = end;
  }
  return values;
}

// ---- answers without end ----

enum class Shape { HugeContentLength, EndlessChunks };
enum class Command { Status, RawStatus, Cancel, Inform, DoctorReachable, DoctorAuthenticated };

struct EndlessCase {
  std::string name;
  Shape shape;
  Command command;
};

class EndlessAnswerTest : public testing::TestWithParam<EndlessCase> {};

FaultAction Endless(Shape shape) {
  return shape == Shape::HugeContentLength ? testsupport::HugeContentLength(200)
                                           : testsupport::EndlessChunks(200);
}

TEST_P(EndlessAnswerTest, EndsAtTheLimitAsATransportFailure) {
  const EndlessCase& c = GetParam();
  struct Verb {
    std::vector<std::string> args;
    std::string call;
  };
  Verb verb;
  FaultScript script;
  switch (c.command) {
    case Command::Status:
      verb = {{"status", "x"}, "GET /v1/requests/x"};
      break;
    case Command::RawStatus:
      verb = {{"--json", "status", "x"}, "GET /v1/requests/x"};
      break;
    case Command::Cancel:
      verb = {{"cancel", "x"}, "POST /v1/requests/x/cancel"};
      break;
    case Command::Inform:
      verb = {{"inform", "Hi"}, "POST /v1/requests"};
      break;
    case Command::DoctorReachable:
      script["/version"] = Endless(c.shape);
      break;
    case Command::DoctorAuthenticated:
      script["/version"] = testsupport::Respond(200, R"({"name":"fault-server","version":"1"})");
      script["/v1/requests"] = Endless(c.shape);
      break;
  }
  if (!verb.args.empty()) script[verb.call.substr(verb.call.find(' ') + 1)] = Endless(c.shape);
  FaultServer server(std::move(script));
  ASSERT_TRUE(server.Start());
  const Environment environment{{"VEK_API_URL", server.BaseUrl()}, {"VEK_ACCESS_TOKEN", ApiKey()}};

  if (!verb.args.empty()) {
    const ProcessResult r = Vek(verb.args, environment);
    EXPECT_EQ(r.exitCode, 1) << testsupport::Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vek: " + verb.call + " failed: " + LimitMessage() + "\n");
    return;
  }
  const ProcessResult r = Vek({"doctor"}, environment);
  EXPECT_EQ(r.exitCode, 1) << testsupport::Describe(r);
  EXPECT_EQ(r.err, "");
  if (c.command == Command::DoctorReachable) {
    EXPECT_TRUE(Contains(r.out, Lines({"[fail] reachable: GET /version failed: " + LimitMessage(),
                                       "       hint: Check network egress and VEK_API_URL (" +
                                           server.BaseUrl() + "/).",
                                       kDoctorStopLine, "", "1 check failed"})));
  } else {
    EXPECT_TRUE(Contains(
        r.out, Lines({"[fail] authenticated call: GET /v1/requests failed: " + LimitMessage(), "",
                      "1 check failed"})));
  }
}

std::vector<EndlessCase> EndlessCases() {
  std::vector<EndlessCase> cases;
  for (const auto& [shapeName, shape] : {std::pair{"HugeContentLength", Shape::HugeContentLength},
                                         std::pair{"EndlessChunks", Shape::EndlessChunks}}) {
    for (const auto& [name, command] :
         {std::pair{"Status", Command::Status}, std::pair{"RawStatus", Command::RawStatus},
          std::pair{"Cancel", Command::Cancel}, std::pair{"Inform", Command::Inform},
          std::pair{"DoctorReachable", Command::DoctorReachable},
          std::pair{"DoctorAuthenticatedCall", Command::DoctorAuthenticated}}) {
      cases.push_back({std::string(shapeName) + name, shape, command});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Hostile, EndlessAnswerTest, testing::ValuesIn(EndlessCases()),
                         testsupport::CaseName());

// ---- passwords in URLs ----

constexpr std::string_view kApiPassword = "api-pw-61c0";
constexpr std::string_view kProxyPassword = "proxy-pw-93ad";

std::string ApiUrl(int port) {
  return "http://apiuser:" + std::string(kApiPassword) + "@127.0.0.1:" + std::to_string(port);
}
std::string ShownApiUrl(int port) {
  return "http://apiuser:****@127.0.0.1:" + std::to_string(port) + "/";
}

class PasswordNotSentTest : public testing::TestWithParam<bool> {};

// Directly, and through a proxy whose own variable holds a password too: the
// requests carry no Authorization but the Bearer header, GET /version none
// at all, and no password shows.
TEST_P(PasswordNotSentTest, OnlyTheBearerHeaderAuthorizes) {
  const bool viaProxy = GetParam();
  const std::string document = R"({"id":"x","status":"accepted","recipient":"me"})";
  // Through the proxy the API's port refuses: nothing may go there directly.
  RefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0);
  FaultScript script;
  std::string prefix;  // a proxy is sent absolute targets
  if (viaProxy) prefix = "http://127.0.0.1:" + std::to_string(refusing.Port());
  script[prefix + "/version"] =
      testsupport::Respond(200, R"({"name":"fault-server","version":"1"})");
  for (const char* path :
       {"/v1/requests", "/v1/requests?limit=1", "/v1/requests/x", "/v1/requests/x/cancel"}) {
    script[prefix + path] = testsupport::Respond(200, document);
  }
  FaultServer server(std::move(script));
  ASSERT_TRUE(server.Start());
  const int apiPort = viaProxy ? refusing.Port() : server.Port();
  Environment environment{{"VEK_API_URL", ApiUrl(apiPort)},
                          {"VEK_ACCESS_TOKEN", std::string(kToken)}};
  if (viaProxy) {
    environment["http_proxy"] = "http://proxyuser:" + std::string(kProxyPassword) +
                                "@127.0.0.1:" + std::to_string(server.Port());
  }

  const ProcessResult doctor = Vek({"doctor"}, environment, {kApiPassword, kProxyPassword});
  EXPECT_EQ(doctor.exitCode, 0) << testsupport::Describe(doctor);
  EXPECT_TRUE(Contains(doctor.out, "[ ok ] api url: " + ShownApiUrl(apiPort) + " [env]\n"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status", "x"}, {"cancel", "x"}, {"inform", "Hi"}}) {
    const ProcessResult r = Vek(args, environment, {kApiPassword, kProxyPassword});
    EXPECT_EQ(r.exitCode, 0) << testsupport::Describe(r);
  }

  const std::vector<std::string> heads = server.Heads();
  ASSERT_EQ(heads.size(), 5u);
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const std::vector<std::string> authorization = HeaderValues(heads[i], "Authorization");
    if (i == 0) {
      EXPECT_TRUE(authorization.empty()) << heads[i];
    } else {
      EXPECT_EQ(authorization, std::vector<std::string>{"Bearer " + std::string(kToken)})
          << heads[i];
    }
    EXPECT_EQ(heads[i].find("apiuser"), std::string::npos) << heads[i];
    EXPECT_EQ(heads[i].find(kApiPassword), std::string::npos) << heads[i];
  }
  EXPECT_EQ(heads[0].substr(0, heads[0].find(' ', 4)), "GET " + prefix + "/version");
}

INSTANTIATE_TEST_SUITE_P(Hostile, PasswordNotSentTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "ThroughAProxy" : "Directly");
                         });

// The reachable check's hints name the base address: without its password.
TEST(PasswordNotShownTest, TheReachableHintsMaskIt) {
  {
    RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const ProcessResult r =
        Vek({"doctor"}, {{"VEK_API_URL", ApiUrl(refusing.Port())}}, {kApiPassword});
    EXPECT_EQ(r.exitCode, 1) << testsupport::Describe(r);
    EXPECT_TRUE(Contains(r.out, "       hint: Check network egress and VEK_API_URL (" +
                                    ShownApiUrl(refusing.Port()) + ").\n"));
  }
  FaultServer server(FaultScript{});  // every target gets a 404
  ASSERT_TRUE(server.Start());
  const ProcessResult r = Vek({"doctor"}, {{"VEK_API_URL", ApiUrl(server.Port())}}, {kApiPassword});
  EXPECT_EQ(r.exitCode, 1) << testsupport::Describe(r);
  EXPECT_TRUE(Contains(r.out, "       hint: Check VEK_API_URL; " + ShownApiUrl(server.Port()) +
                                  " is answering but not with the API.\n"));
}

// A value that is no URL is shown in the refusal and in the api url line;
// so is a proxy variable in libcurl's message.
TEST(PasswordNotShownTest, UnusableValuesAreShownMasked) {
  const std::string broken = "http://u:" + std::string(kApiPassword) + "@[::1";
  const std::string shown = "http://u:****@[::1";
  const ProcessResult verb =
      Vek({"status", "x"}, {{"VEK_API_URL", broken}, {"VEK_ACCESS_TOKEN", std::string(kToken)}},
          {kApiPassword});
  EXPECT_EQ(verb.exitCode, 2) << testsupport::Describe(verb);
  EXPECT_EQ(verb.err, "VEK_API_URL is not an absolute http or https URL: " + shown + "\n");
  const ProcessResult doctor = Vek({"doctor"}, {{"VEK_API_URL", broken}}, {kApiPassword});
  EXPECT_EQ(doctor.exitCode, 1) << testsupport::Describe(doctor);
  EXPECT_TRUE(
      Contains(doctor.out, "[fail] api url: " + shown + " is not an absolute URL  [env]\n"));

  // Nothing listens where the URL points, should the proxy be passed by.
  RefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0);
  const Environment proxied{{"VEK_API_URL", "http://127.0.0.1:" + std::to_string(refusing.Port())},
                            {"VEK_ACCESS_TOKEN", std::string(kToken)},
                            {"http_proxy", "http://u:" + std::string(kProxyPassword) + "@[::1"}};
  const std::string message = "Unsupported proxy syntax in '" + shown + "'";
  const ProcessResult viaProxy = Vek({"status", "x"}, proxied, {kProxyPassword});
  EXPECT_EQ(viaProxy.exitCode, 1) << testsupport::Describe(viaProxy);
  EXPECT_EQ(viaProxy.err, "vek: GET /v1/requests/x failed: " + message + "\n");
  const ProcessResult probe = Vek({"doctor"}, proxied, {kProxyPassword});
  EXPECT_EQ(probe.exitCode, 1) << testsupport::Describe(probe);
  EXPECT_TRUE(Contains(probe.out, "[fail] reachable: GET /version failed: " + message + "\n"));
}

}  // namespace
