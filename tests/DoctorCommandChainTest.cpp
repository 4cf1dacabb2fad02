// The whole doctor run over a fake exchange and a fake clock: what the chain
// hands its checks, the time-outs without waiting for them, and the runs that
// no check can end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BuildInfo.h"
#include "DoctorCommand.h"
#include "ExpectedOutput.h"
#include "FakeClock.h"
#include "FakeExchange.h"
#include "Jwt.h"
#include "ScopedEnv.h"

namespace {

using namespace std::chrono_literals;
using Quillfen::Cli::DoctorCommand;
using testsupport::Answered;
using testsupport::FakeClock;
using testsupport::FakeExchange;
using testsupport::FakeRequest;
using testsupport::FakeService;
using testsupport::Lines;
using Instant = DoctorCommand::Instant;

// 2030-01-01 00:00:00Z.
constexpr Instant kStart{std::chrono::seconds(1'893'456'000)};

// exitCode starts at -1, which neither a good run (0) nor a failed one (1) is expected to return,
// so a value that was never filled in cannot pass.
struct DoctorRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the doctor once and collects its two streams apart. stdout is flushed before the capture,
// so text buffered earlier cannot slip into run.out, and again after the run, so the last lines
// have left the buffer. RunAsync returns the exit code itself, so the run is over by then.
DoctorRun RunDoctor(const DoctorCommand::Seams& seams) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  DoctorRun run;
  run.exitCode = DoctorCommand::RunAsync({}, {}, seams);
  std::fflush(stdout);
  run.err = testing::internal::GetCapturedStderr();
  run.out = testing::internal::GetCapturedStdout();
  return run;
}

std::string ApiKey() { return std::string(BuildInfo::kLiveApiKeyPrefix) + "0123456789abcdef"; }

// The banner and the lines up to the api url check.
std::string Opening() {
  // The install detail comes from InstallCheck, so these tests follow its text instead of fixing
  // it. The address is set without a final slash and printed with one.
  return Lines({"vek doctor  \u00b7  what `vek inform`, `vek status` and `vek cancel` need", "",
                "[ ok ] install: " + DoctorCommand::InstallCheck().Detail,
                "[ ok ] api url: http://127.0.0.1:9/ [env]"});
}

std::string CredentialLine(DoctorCommand::CredentialKind kind, const std::string& credential) {
  return "[ ok ] credential: " + DoctorCommand::CredentialCheck(kind, credential).Detail;
}

class DoctorCommandChainTest : public testing::Test {
 protected:
  // A service that answers both probes, each in 250 ms on the fake clock.
  void SetUp() override {
    AnswerBothProbes();
    // The clock moves inside the request, so a probe that reads it before and after sees exactly
    // 250 ms and prints 0.25s.
    service_.onRequest = [this](const FakeRequest&) { clock_.Advance(250ms); };
  }

  // Kept apart from SetUp because the time-out test calls it again, to undo the answer its
  // previous case replaced.
  void AnswerBothProbes() {
    service_.Answer("/version", Answered(200, R"({"name":"quillfen","version":"2.1.0"})"));
    service_.Answer("/v1/requests?limit=1", Answered(200, R"({"items":[]})"));
  }

  // The factory holds the fixture's this, so the seams must not outlive the test. Each exchange it
  // makes talks to the one service_, where the tests read what was made and sent.
  DoctorCommand::Seams Seams(DoctorCommand::Clock& clock) {
    return {clock, [this](const std::string& baseAddress, std::chrono::milliseconds timeout) {
              return std::make_unique<FakeExchange>(service_, baseAddress, timeout);
            }};
  }

  testsupport::ScopedEnv url_{"VEK_API_URL", "http://127.0.0.1:9"};
  testsupport::ScopedEnv credential_{"VEK_ACCESS_TOKEN", ApiKey().c_str()};
  FakeClock clock_{kStart};
  FakeService service_;
};

TEST_F(DoctorCommandChainTest, RunsOnOneExchangeWithTheDoctorsTimeOut) {
  const DoctorRun run = RunDoctor(Seams(clock_));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            Opening() + Lines({"[ ok ] reachable: quillfen 2.1.0 in 0.25s",
                               CredentialLine(DoctorCommand::CredentialKind::ApiKey, ApiKey()),
                               "[ ok ] authenticated call: GET /v1/requests returned 200 in 0.25s",
                               "", "all checks passed"}));

  const std::vector<std::pair<std::string, std::chrono::milliseconds>> exchanges = {
      {"http://127.0.0.1:9/", 15'000ms}};
  EXPECT_EQ(service_.exchanges, exchanges);
  ASSERT_EQ(service_.requests.size(), 2u);
  EXPECT_EQ(service_.requests[0].target, "/version");
  // The version probe goes out before the credential is set on the exchange, so it carries no
  // header; the second request, on the same exchange, does.
  EXPECT_EQ(service_.requests[0].headers, HttpHeaders{});
  EXPECT_EQ(service_.requests[1].target, "/v1/requests?limit=1");
  EXPECT_EQ(service_.requests[1].headers, (HttpHeaders{{"Authorization", "Bearer " + ApiKey()}}));
}

// exp is 600 s after kStart. When the expiry is judged, 599.75 s are left, shown as 9 whole
// minutes.
TEST_F(DoctorCommandChainTest, JudgesTheTokenExpiryByTheClocksTime) {
  // Ten minutes after the start: within the warning window once the first
  // probe's 250 ms have passed.
  const std::string token = testsupport::MakeJwt(R"({"exp":1893456600,"scp":"requests.read"})");
  credential_.Set(token.c_str());
  const DoctorRun run = RunDoctor(Seams(clock_));
  // A warning is counted in the last line but leaves the exit code at 0.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            Opening() + Lines({"[ ok ] reachable: quillfen 2.1.0 in 0.25s",
                               CredentialLine(DoctorCommand::CredentialKind::Jwt, token),
                               "[ ok ] token claims: iss=(no iss)  aud=(none)",
                               "[warn] token expiry: expires in 9m (2030-01-01 00:10:00Z)",
                               "       hint: Long-running commands will fail part-way through; "
                               "refresh it first.",
                               "[ ok ] token scopes: requests.read",
                               "[ ok ] authenticated call: GET /v1/requests returned 200 in 0.25s",
                               "", "all checks passed, 1 warning"}));
}

TEST_F(DoctorCommandChainTest, TimeOutsFailTheirChecksWithoutWaiting) {
  // A failed reachability check ends the run at the stop line, so no credential or call line
  // follows it. The clock still moves only 250 ms per request: the 15.00s in the text is the
  // limit, not a measured time.
  const struct {
    std::string target;
    std::string out;
  } cases[] = {
      {"/version",
       Opening() + Lines({"[fail] reachable: GET /version timed out after 15.00s",
                          "       hint: Check network egress and VEK_API_URL "
                          "(http://127.0.0.1:9/).",
                          testsupport::kDoctorStopLine, "", "1 check failed"})},
      // The last check: no stop line follows.
      {"/v1/requests?limit=1",
       Opening() + Lines({"[ ok ] reachable: quillfen 2.1.0 in 0.25s",
                          CredentialLine(DoctorCommand::CredentialKind::ApiKey, ApiKey()),
                          "[fail] authenticated call: GET /v1/requests timed out after 15.00s",
                          "", "1 check failed"})},
  };
  for (const auto& c : cases) {
    // Both answers are restored first, then the case's own target is overwritten. Without this the
    // second case would still find /version timing out from the first and would not get to its own
    // target.
    AnswerBothProbes();
    service_.Answer(c.target, testsupport::TimedOut());
    const DoctorRun run = RunDoctor(Seams(clock_));
    EXPECT_EQ(run.exitCode, 1) << c.target;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// A clock that fails when asked for the time of day.
class BrokenClock : public FakeClock {
 public:
  // Only the time of day fails. Timing a probe still works, so the run prints 0.25s for /version
  // and gets as far as the token expiry before it breaks off.
  Instant UtcNow() override { throw std::runtime_error("no time of day"); }
};

TEST_F(DoctorCommandChainTest, AFailureNoCheckHandlesEndsTheChecksEarly) {
  // Every check printed before the failure passed: the exit code comes from
  // the failure alone.
  const std::string token = testsupport::MakeJwt(R"({"exp":1893456600})");
  const std::string untilTheToken =
      Opening() + Lines({"[ ok ] reachable: quillfen 2.1.0 in 0.25s",
                         CredentialLine(DoctorCommand::CredentialKind::Jwt, token),
                         "[ ok ] token claims: iss=(no iss)  aud=(none)"});
  BrokenClock brokenClock;
  // An exception derived from std::exception adds its message to the stderr line; the thrown int
  // has none, so that line ends after "early". Both exchange faults strike before the first probe,
  // which leaves just the opening lines.
  const struct {
    const char* name;
    FakeClock* clock;
    std::function<void()> exchangeFault;  // empty: the exchange is made
    std::string out;
    std::string err;
  } cases[] = {
      {"exchange", &clock_, [] { throw std::runtime_error("no handle left"); }, Opening(),
       "vek doctor: the checks ended early: no handle left\n"},
      {"not an exception", &clock_, [] { throw 7; }, Opening(),
       "vek doctor: the checks ended early\n"},
      {"clock", &brokenClock, nullptr, untilTheToken,
       "vek doctor: the checks ended early: no time of day\n"},
  };
  credential_.Set(token.c_str());
  for (const auto& c : cases) {
    // Takes over from the handler in SetUp, which moves clock_ alone: with brokenClock the elapsed
    // time would otherwise not be 0.25s.
    service_.onRequest = [&c](const FakeRequest&) { c.clock->Advance(250ms); };
    DoctorCommand::Seams seams = Seams(*c.clock);
    if (c.exchangeFault) {
      seams.makeExchange = [&c](const std::string&,
                                std::chrono::milliseconds) -> std::unique_ptr<HttpExchange> {
        c.exchangeFault();
        return nullptr;
      };
    }
    const DoctorRun run = RunDoctor(seams);
    EXPECT_EQ(run.exitCode, 1) << c.name;
    // The closing summary still appears and speaks for the finished checks; the exit code and
    // stderr carry the failure.
    EXPECT_EQ(run.out, c.out + Lines({"", "all checks passed"})) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

}  // namespace
