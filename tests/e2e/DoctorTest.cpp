// The built vek doctor against the stand-in service: its whole output, byte
// for byte, and its exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BuildInfo.h"
#include "BuildTexts.h"
#include "ExpectedOutput.h"
#include "Jwt.h"
#include "StandIn.h"
#include "VekBinary.h"

namespace {

using standin::RecordedRequest;
using standin::StandIn;
using testsupport::Describe;
using testsupport::DoctorUsageText;
using testsupport::Environment;
using testsupport::kDoctorStopLine;
using testsupport::Lines;
using testsupport::MaskSeconds;
using testsupport::ProcessResult;
using testsupport::RunVek;
using testsupport::VersionString;

// The second argument is fixed, so the tokens of these tests differ only in their payload.
std::string Jwt(const std::string& payload) {
  return testsupport::MakeJwt(payload, "c2lnbmF0dXJl");
}

// Whole seconds since the Unix epoch, the unit of a JWT's exp claim.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Renders a time the way the expiry line shows it, for instance 86400 as "1970-01-02 00:00:00Z".
// gmtime_r keeps the result independent of the machine's time zone; tm_year counts from 1900 and
// tm_mon from 0, hence the additions below.
std::string SortableUtc(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  // Ordinary dates need 21 bytes with the terminator. Six ints of at most 11 characters, six
  // separators and the terminator come to 73, so no value is cut.
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// The masked form of a credential, for ASCII credentials.
std::string Redacted(const std::string& credential) {
  // Up to 12 bytes nothing but stars is shown. From 13 on, the first six and last four appear,
  // which leaves at least three hidden.
  if (credential.size() <= 12) return std::string(credential.size(), '*');
  // For "opaque-token-1234567" this gives "opaque", the ellipsis, "4567" and " (20 chars)". The
  // count is in bytes, which equals characters only for ASCII.
  return credential.substr(0, 6) + "\u2026" + credential.substr(credential.size() - 4) + " (" +
         std::to_string(credential.size()) + " chars)";
}

// The banner and the first lines, up to the api url check.
std::string Opening() {
  // The expected line holds the absolute path with symbolic links resolved. canonical throws if
  // the binary does not exist, so a missing build fails the test here.
  const std::string path = std::filesystem::canonical(testsupport::kVekBinary).string();
  return Lines({
      "vek doctor  \u00b7  what `vek inform`, `vek status` and `vek cancel` need",
      "",
      "[ ok ] install: vek " + VersionString() + " on " + std::string(BuildInfo::kRuntimeText) +
          " (" + path + ")",
  });
}

// Everything up to the reachable check, against the stand-in.
std::string ReachedStandIn(const StandIn& service) {
  // The doctor prints the base URL with a slash that BaseUrl() lacks. N.NNs stands where a
  // duration was, so output compared with this text has to go through MaskSeconds first.
  return Opening() + Lines({"[ ok ] api url: " + service.BaseUrl() + "/ [env]",
                            "[ ok ] reachable: quillfen-standin 1.0.0 in N.NNs"});
}

std::string CredentialSource() { return "  [env VEK_ACCESS_TOKEN]"; }

class DoctorTest : public testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs the doctor
  // against a service that did not start.
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  // With nullopt the variable is not put into the environment at all, which is a different case
  // from an empty credential.
  ProcessResult Doctor(const std::optional<std::string>& credential) {
    Environment environment{{"VEK_API_URL", service_.BaseUrl()}};
    if (credential) environment["VEK_ACCESS_TOKEN"] = *credential;
    return RunVek({"doctor"}, environment);
  }

  // The targets the service saw, in order.
  std::vector<std::string> Targets() const {
    // A target includes its query string, as in "/v1/requests?limit=1".
    std::vector<std::string> targets;
    for (const RecordedRequest& request : service_.Requests()) targets.push_back(request.target);
    return targets;
  }

  StandIn service_;
};

// The version probe needs no credential, so the service is still reached once. The missing
// credential then ends the run before the authenticated call.
TEST_F(DoctorTest, WithoutACredentialStopsAfterTheCredentialLine) {
  const ProcessResult r = Doctor(std::nullopt);
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_EQ(MaskSeconds(r.out),
            ReachedStandIn(service_) +
                Lines({"[fail] credential: VEK_ACCESS_TOKEN is not set",
                       "       hint: Export an " + std::string(BuildInfo::kLiveApiKeyPrefix) +
                           " API key, or an access token from a console session. This CLI does "
                           "not persist a browser login.",
                       kDoctorStopLine, "", "1 check failed"}));
  EXPECT_EQ(r.err, "");
  // The output alone could not show that nothing more was sent; the recorded targets do.
  EXPECT_EQ(Targets(), std::vector<std::string>{"/version"});
}

// Scopes cannot be read from an API key, so the credential line defers to the call and there are
// no claims, expiry or scopes lines as for a JWT.
TEST_F(DoctorTest, AnApiKeyIsSentAsTheBearerCredentialOnlyToTheAuthenticatedCall) {
  const std::string key = std::string(BuildInfo::kLiveApiKeyPrefix) + "0123456789abcdef";
  const ProcessResult r = Doctor(key);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(MaskSeconds(r.out),
            ReachedStandIn(service_) +
                Lines({"[ ok ] credential: " + std::string(BuildInfo::kLiveApiKeyPrefix) +
                           " API key " + Redacted(key) + CredentialSource() +
                           " \u2014 scopes are held server-side; the authenticated call below "
                           "settles them",
                       "[ ok ] authenticated call: GET /v1/requests returned 200 in N.NNs", "",
                       "all checks passed"}));
  EXPECT_EQ(r.err, "");

  const std::vector<RecordedRequest> requests = service_.Requests();
  // Fatal on purpose: the lines below index the first two requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/version");
  // The version probe must go out without the credential, even though one is set.
  EXPECT_EQ(requests[0].HeaderCount("Authorization"), 0u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/v1/requests?limit=1");
  // Counted apart from the value, so that a header sent twice fails too.
  EXPECT_EQ(requests[1].HeaderCount("Authorization"), 1u);
  EXPECT_EQ(requests[1].HeaderValue("Authorization"), "Bearer " + key);
}

// One client and one kept-alive connection for both probes; over TLS a
// second connection would cost a second handshake.
TEST(DoctorConnectionTest, BothProbesShareOneConnection) {
  const std::string key = std::string(BuildInfo::kLiveApiKeyPrefix) + "0123456789abcdef";
  for (const bool tls : {false, true}) {
    standin::Options options;
    options.tls = tls;
    StandIn service(options);
    ASSERT_TRUE(service.Start());
    Environment environment{{"VEK_API_URL", service.BaseUrl()}, {"VEK_ACCESS_TOKEN", key}};
    // The child process has to trust the test CA, or certificate verification would fail before
    // the first request.
    if (tls) environment["SSL_CERT_FILE"] = standin::TestDataPath("test-ca.pem");
    const ProcessResult r = RunVek({"doctor"}, environment);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // The newlines on both sides make this the exact closing line; "all checks passed, 1 warning"
    // would not match.
    EXPECT_NE(r.out.find("\nall checks passed\n"), std::string::npos) << Describe(r);
    // Two requests are needed for the next check to mean anything: a run that stopped after one
    // probe would also show a single connection.
    EXPECT_EQ(service.Requests().size(), 2u) << service.BaseUrl();
    EXPECT_EQ(service.Connections(), 1u) << service.BaseUrl();
  }
}

// A credential that is neither a prefixed key nor a JWT is not refused locally. The warning
// changes the closing line but leaves the exit code at 0.
TEST_F(DoctorTest, AnUnrecognizedCredentialWarnsAndIsSentAnyway) {
  const std::string credential = "opaque-token-1234567";
  const ProcessResult r = Doctor(credential);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(MaskSeconds(r.out),
            ReachedStandIn(service_) +
                Lines({"[warn] credential: unrecognized credential " + Redacted(credential) +
                           CredentialSource(),
                       "       hint: Expected an " + std::string(BuildInfo::kLiveApiKeyPrefix) +
                           " key or a JWT. Sending it anyway.",
                       "[ ok ] authenticated call: GET /v1/requests returned 200 in N.NNs", "",
                       "all checks passed, 1 warning"}));
  ASSERT_EQ(service_.Requests().size(), 2u);
  EXPECT_EQ(service_.Requests()[1].HeaderValue("Authorization"), "Bearer " + credential);
}

TEST_F(DoctorTest, AValidJwtShowsItsClaimsExpiryAndScopes) {
  // A day and a half hour ahead, so the rounding of the seconds cannot move the text.
  const std::int64_t expiry = NowSeconds() + 86400 + 1800;
  const std::string token =
      Jwt(R"({"iss":"https://id.quillfen.test","aud":["api","ops"],)"
          R"("sub":"user-7","exp":)" +
          std::to_string(expiry) + R"(,"scp":"requests.read requests.write"})");
  // The two audiences of the aud array come out joined by a comma and a space, and the scp string
  // is shown as it stands. The lifetime of 88200 seconds, one day and 30 minutes, reads "1d 0h".
  const ProcessResult r = Doctor(token);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(
      MaskSeconds(r.out),
      ReachedStandIn(service_) +
          Lines({"[ ok ] credential: JWT " + Redacted(token) + CredentialSource(),
                 "[ ok ] token claims: iss=https://id.quillfen.test  aud=api, ops  sub=user-7",
                 "[ ok ] token expiry: valid for 1d 0h (" + SortableUtc(expiry) + ")",
                 "[ ok ] token scopes: requests.read requests.write",
                 "[ ok ] authenticated call: GET /v1/requests returned 200 in N.NNs", "",
                 "all checks passed"}));
  ASSERT_EQ(service_.Requests().size(), 2u);
  EXPECT_EQ(service_.Requests()[1].HeaderValue("Authorization"), "Bearer " + token);
}

TEST_F(DoctorTest, AnExpiredJwtStopsAfterTheExpiryLine) {
  // 3720 seconds ago is exactly 1h 2m, so the few seconds the run takes still fall within that
  // minute.
  const std::int64_t expiry = NowSeconds() - 3600 - 120;
  // The token does carry a scope, yet no scopes line is expected: the expiry failure ends the run
  // before it.
  const std::string token = Jwt(R"({"exp":)" + std::to_string(expiry) + R"(,"scp":"access"})");
  const ProcessResult r = Doctor(token);
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_EQ(MaskSeconds(r.out),
            ReachedStandIn(service_) +
                Lines({"[ ok ] credential: JWT " + Redacted(token) + CredentialSource(),
                       "[ ok ] token claims: iss=(no iss)  aud=(none)",
                       "[fail] token expiry: expired 1h 2m ago (" + SortableUtc(expiry) + ")",
                       "       hint: Issue a fresh token into VEK_ACCESS_TOKEN.", kDoctorStopLine,
                       "", "1 check failed"}));
  // An expired token is judged locally and never reaches the service.
  EXPECT_EQ(Targets(), std::vector<std::string>{"/version"});
}

// Missing iss and aud get placeholder texts on a line that still counts as ok, while a missing sub
// is simply left out. Only the expiry and scopes lines warn, hence two warnings, and the call is
// made all the same.
TEST_F(DoctorTest, AJwtWithoutClaimsGivesTheThreeFallbackLines) {
  const std::string token = Jwt("{}");
  const ProcessResult r = Doctor(token);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(MaskSeconds(r.out),
            ReachedStandIn(service_) +
                Lines({"[ ok ] credential: JWT " + Redacted(token) + CredentialSource(),
                       "[ ok ] token claims: iss=(no iss)  aud=(none)",
                       "[warn] token expiry: no exp claim",
                       "[warn] token scopes: no scp/scope claim \u2014 the call below settles it",
                       "[ ok ] authenticated call: GET /v1/requests returned 200 in N.NNs", "",
                       "all checks passed, 2 warnings"}));
}

TEST(DoctorRefusalTest, ARejectedCredentialIsExplainedFromTheProblemDocument) {
  standin::Options options;
  options.token = "the-only-good-credential";
  StandIn service(options);
  ASSERT_TRUE(service.Start());
  const std::string key = std::string(BuildInfo::kLiveApiKeyPrefix) + "revoked000000";
  const ProcessResult r =
      RunVek({"doctor"}, {{"VEK_API_URL", service.BaseUrl()}, {"VEK_ACCESS_TOKEN", key}});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  // There is no stop line here, unlike in the earlier failures: the authenticated call is the last
  // check, so nothing is left to skip. The text after the dash comes from the body of the 401
  // answer.
  EXPECT_EQ(MaskSeconds(r.out),
            ReachedStandIn(service) +
                Lines({"[ ok ] credential: " + std::string(BuildInfo::kLiveApiKeyPrefix) +
                           " API key " + Redacted(key) + CredentialSource() +
                           " \u2014 scopes are held server-side; the authenticated call below "
                           "settles them",
                       "[fail] authenticated call: GET /v1/requests returned 401 in N.NNs \u2014 "
                       "Unauthorized: The credential was not accepted.",
                       "       hint: The credential was rejected. An expired session token and a "
                       "revoked key look the same here \u2014 issue a fresh one.",
                       "", "1 check failed"}));
}

// A line break inside a header value would end the header early. The doctor therefore refuses at
// the call itself, after the credential, claims, expiry and scopes lines have been printed as
// usual.
TEST_F(DoctorTest, ACredentialWithALineBreakIsNeverSent) {
  // The line break falls into the signature part: still a JWT.
  const std::string token = Jwt("{}") + "\n";
  const ProcessResult r = Doctor(token);
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  // The last four characters shown by the masked form include the line break, so the expected
  // credential line itself runs over two lines.
  EXPECT_EQ(MaskSeconds(r.out),
            ReachedStandIn(service_) +
                Lines({"[ ok ] credential: JWT " + Redacted(token) + CredentialSource(),
                       "[ ok ] token claims: iss=(no iss)  aud=(none)",
                       "[warn] token expiry: no exp claim",
                       "[warn] token scopes: no scp/scope claim \u2014 the call below settles it",
                       "[fail] authenticated call: GET /v1/requests not sent: VEK_ACCESS_TOKEN "
                       "holds a line break or NUL character",
                       "", "1 check failed, 2 warnings"}));
  // The version probe carries no credential, so it is still sent.
  EXPECT_EQ(Targets(), std::vector<std::string>{"/version"});
}

TEST(DoctorApiUrlTest, ABareHostNameIsNoAbsoluteUrl) {
  const ProcessResult r = RunVek({"doctor"}, {{"VEK_API_URL", "api.example.com"}});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  // The failed line has two blanks before [env], the passing api url line only one.
  EXPECT_EQ(r.out,
            Opening() + Lines({"[fail] api url: api.example.com is not an absolute URL  [env]",
                               "       hint: Unset VEK_API_URL to fall back to " +
                                   std::string(BuildInfo::kDefaultApiBaseUrl) + ".",
                               kDoctorStopLine, "", "1 check failed"}));
  EXPECT_EQ(r.err, "");
}

// Read as a URL, "localhost:8080" has the scheme "localhost", so it counts as absolute and passes
// the first check. The request then fails because that scheme is neither http nor https.
TEST(DoctorApiUrlTest, AHostAndPortPassesButIsNotServed) {
  const ProcessResult r = RunVek({"doctor"}, {{"VEK_API_URL", "localhost:8080"},
                                              {"VEK_ACCESS_TOKEN", "opaque-token-1234567"}});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_EQ(r.out, Opening() + Lines({"[ ok ] api url: localhost:8080 [env]",
                                      "[fail] reachable: GET /version failed: unsupported URL "
                                      "scheme \"localhost\": only http and https are spoken",
                                      "       hint: Check network egress and VEK_API_URL "
                                      "(localhost:8080).",
                                      kDoctorStopLine, "", "1 check failed"}));
  EXPECT_EQ(r.err, "");
}

TEST(DoctorOptionsTest, OnlyHelpIsAccepted) {
  const std::string lane = "The operator lane is its own binary now: vek-ops doctor.\n";
  // Help wins over an option after it and exits 0. The two operator options get only the pointer
  // to the other binary. Anything else, including an empty argument or a different case, prints
  // the usage on standard output and the complaint on standard error; both kinds of refusal exit
  // 2.
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exitCode;
  } cases[] = {
      {{"doctor", "-h"}, DoctorUsageText(), "", 0},
      {{"doctor", "--help", "--all"}, DoctorUsageText(), "", 0},
      {{"doctor", "--all"}, "", lane, 2},
      {{"doctor", "--operator"}, "", lane, 2},
      {{"doctor", "--Help"}, DoctorUsageText(), "Unknown doctor option: --Help\n", 2},
      {{"doctor", ""}, DoctorUsageText(), "Unknown doctor option: \n", 2},
  };
  for (const auto& c : cases) {
    // No URL or credential is passed, as the options are settled before any check runs.
    const ProcessResult r = RunVek(c.args, {});
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    EXPECT_EQ(r.out, c.out) << Describe(r);
    EXPECT_EQ(r.err, c.err) << Describe(r);
  }
}

}  // namespace
