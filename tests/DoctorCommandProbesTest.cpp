/*
 * Tests the doctor's two HTTP probes and the text helpers that word their results. The helpers
 * come first, each with a table of inputs and exact outputs. The probes then run over a fake
 * exchange: a canned answer goes into the service, the probe is called, and its check is compared
 * field by field, with elapsed times taken from a clock that moves only when told to. The last
 * fixture uses a real HttpClient against a local server, for the request target on the wire and
 * the reuse of the connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DoctorCommand.h"
#include "FakeClock.h"
#include "FakeExchange.h"
#include "HttpClient.h"
#include "ScopedEnv.h"
#include "StandIn.h"

namespace {

using namespace std::chrono_literals;
using Quillfen::Cli::DoctorCommand;
using Check = DoctorCommand::Check;
using Status = DoctorCommand::CheckStatus;
using Duration = DoctorCommand::Duration;

// The three hints are written out here instead of being read from DoctorCommand, so a change to
// their wording shows up as a failing test.
constexpr const char* kHint401 =
    "The credential was rejected. An expired session token and a revoked key look the same "
    "here \u2014 issue a fresh one.";
constexpr const char* kHint403 =
    "Authenticated, but not allowed: the credential is missing a scope this endpoint requires.";
constexpr const char* kHint429 =
    "Rate-limited. Retry after the interval in the response, not immediately.";

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(DoctorCommandProbesTest, SecondsHasTwoDecimalsRoundedHalfToEven) {
  // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit: 0.12 and
  // 0.38. The 4 ms and 6 ms rows lie on either side of a tie and round the ordinary way.
  const struct {
    Duration duration;
    const char* text;
  } cases[] = {
      {Duration(0), "0.00s"},
      {std::chrono::seconds(15), "15.00s"},
      {std::chrono::seconds(100), "100.00s"},
      {std::chrono::milliseconds(125), "0.12s"},
      {std::chrono::milliseconds(375), "0.38s"},
      {std::chrono::milliseconds(4), "0.00s"},
      {std::chrono::milliseconds(6), "0.01s"},
      {Duration(1), "0.00s"},
      {Duration(-1), "0.00s"},  // never "-0.00s"
      {std::chrono::milliseconds(-1500), "-1.50s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoctorCommand::Seconds(c.duration), c.text);
}

TEST(DoctorCommandProbesTest, TryDescribeVersionReadsNameAndVersionStrings) {
  // One string member is enough for success: a missing name becomes "api", a missing version "(no
  // version)". A member of another type counts as missing, but an empty string counts as present,
  // hence the lone space. Names are matched by case, the last duplicate wins, and line breaks are
  // kept.
  const struct {
    const char* body;
    bool found;
    const char* description;
  } cases[] = {
      {R"({"name":"quillfen","version":"2.1.0","build":7})", true, "quillfen 2.1.0"},
      {R"({"version":"2.1.0"})", true, "api 2.1.0"},
      {R"({"name":"quillfen"})", true, "quillfen (no version)"},
      {R"({"name":"","version":""})", true, " "},
      {R"({"name":" a\nb ","version":1})", true, " a\nb  (no version)"},
      {R"({"name":"a","name":"b"})", true, "b (no version)"},
      {R"({})", false, ""},
      {R"({"name":1})", false, ""},
      {R"({"name":null,"version":null})", false, ""},
      {R"({"Name":"x","VERSION":"y"})", false, ""},
      {"<html><body>hi</body></html>", false, ""},
      {"[1,2]", false, ""},
      {R"("quillfen")", false, ""},
      {"42", false, ""},
      {"", false, ""},
      {"  \n", false, ""},
      {R"({"name":"a",})", false, ""},
  };
  for (const auto& c : cases) {
    // Starts with old text, so the rows that fail also prove that the output is emptied and not
    // left as it was.
    std::string description = "stale";
    EXPECT_EQ(DoctorCommand::TryDescribeVersion(c.body, description), c.found) << c.body;
    EXPECT_EQ(description, c.description) << c.body;
  }
}

TEST(DoctorCommandProbesTest, DescribeProblemPrefersTitleAndDetail) {
  const std::string page =
      "<html>\r\n  <body>\r\n    <h1>Bad Gateway</h1>\r\n  </body>\r\n</html>\n";
  // Title and detail are joined with ": ", and an empty or non-string one is left out; a title of
  // one space is not empty and stays. With neither left, the body itself is shown, flattened. In
  // the page each CRLF becomes one space in front of the indentation, so two spaces of indentation
  // appear as three.
  const struct {
    std::string body;
    std::string description;
  } cases[] = {
      {R"({"title":"Unauthorized","detail":"token expired"})", "Unauthorized: token expired"},
      {R"({"title":"Unauthorized"})", "Unauthorized"},
      {R"({"title":"Unauthorized","detail":""})", "Unauthorized"},
      {R"({"detail":"only this"})", "only this"},
      {R"({"title":" ","detail":"d"})", " : d"},
      // The joined text is shown as it is: a line break stays.
      {R"({"title":"T","detail":"line one\nline two"})", "T: line one\nline two"},
      {R"({"title":7})", R"({"title":7})"},
      {R"({"title":"","detail":null})", R"({"title":"","detail":null})"},
      {"[\n1,\n2\n]", "[ 1, 2 ]"},
      {"null", "null"},
      {"", ""},
      {" \r\n ", ""},
      {page, "<html>   <body>     <h1>Bad Gateway</h1>   </body> </html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoctorCommand::DescribeProblem(c.body), c.description);
}

TEST(DoctorCommandProbesTest, FlattenTurnsEachLineEndingIntoOneSpaceAndTrims) {
  // CR LF counts as one ending, so two of them give two spaces; runs of spaces are not merged.
  // Trimming takes more characters than the replacement does: a vertical tab goes at the end of
  // the text but stays inside it.
  const struct {
    std::string text;
    std::string flat;
  } cases[] = {
      {"a\r\n\r\nb", "a  b"},
      {"a\n\rb", "a  b"},  // LF then CR are two line endings
      {"a\rb\nc\fd\u0085e\u2028f\u2029g", "a b c d e f g"},
      {"a\vb", "a\vb"},  // VT is no line ending, and stays inside
      {"a\t b", "a\t b"},
      {"  x \t\r\n", "x"},
      {"\u00a0\u1680\u2000\u200a\u202f\u205f\u3000x\v", "x"},
      {"\u200bx", "\u200bx"},  // a zero-width space is no white space
      {"\n\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DoctorCommand::Flatten(c.text), c.flat);
}

TEST(DoctorCommandProbesTest, TruncateCutsAt160CodeUnits) {
  const std::string a159 = std::string(159, 'a');
  const std::string smiley = "\U0001F600";  // two UTF-16 code units
  // The limit applies after flattening and trimming: 160 letters with blanks around them stay
  // whole, while 80 + CRLF + 80 becomes 161 units and loses its last "b". Units are UTF-16, so 170
  // accented letters are cut at 160 and not at 160 bytes. An emoji that starts at unit 160 would
  // be split, so only the 159 letters before it remain; one that ends at unit 160 is kept.
  const struct {
    std::string text;
    std::string cut;
  } cases[] = {
      {std::string(160, 'a'), std::string(160, 'a')},
      {std::string(161, 'a'), std::string(160, 'a') + "\u2026"},
      {Repeat("\u00e9", 170), Repeat("\u00e9", 160) + "\u2026"},
      {"\n " + std::string(160, 'a') + " \r\n", std::string(160, 'a')},
      {std::string(80, 'a') + "\r\n" + std::string(80, 'b'),
       std::string(80, 'a') + " " + std::string(79, 'b') + "\u2026"},
      // A cut between the halves of a pair keeps neither half.
      {a159 + smiley, a159 + "\u2026"},
      {a159.substr(1) + smiley, a159.substr(1) + smiley},
      {a159.substr(1) + smiley + "b", a159.substr(1) + smiley + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoctorCommand::Truncate(c.text), c.cut);
}

TEST(DoctorCommandProbesTest, HintForStatusCoversThreeCodes) {
  EXPECT_EQ(DoctorCommand::HintForStatus(401), kHint401);
  EXPECT_EQ(DoctorCommand::HintForStatus(403), kHint403);
  EXPECT_EQ(DoctorCommand::HintForStatus(429), kHint429);
  // Other codes have no hint, and -401 shows that the sign is not dropped.
  for (const int status : {200, 400, 404, 500, 503, -401}) {
    EXPECT_EQ(DoctorCommand::HintForStatus(status), "") << status;
  }
}

// ---------------------------------------------------------------------------
// The probes over a fake exchange: every answer and failure, and their times.

using testsupport::Answered;
using testsupport::TimedOut;
using testsupport::TransportFailure;

constexpr const char* kBase = "http://127.0.0.1:9/";

class DoctorCommandProbesFakeTest : public testing::Test {
 protected:
  // Each exchange takes 420 ms on the fake clock.
  void SetUp() override {
    // Moving the clock inside the request makes the measured time exactly 0.42s in the texts
    // below.
    service_.onRequest = [this](const testsupport::FakeRequest&) { clock_.Advance(420ms); };
  }

  testsupport::FakeClock clock_;
  testsupport::FakeService service_;
  // The time-out texts name the doctor's own time-out, never the exchange's
  // setting or the time that passed.
  testsupport::FakeExchange http_{service_, kBase, 300ms};
};

TEST_F(DoctorCommandProbesFakeTest, ReachableTurnsEachAnswerIntoALine) {
  const std::string notTheApi =
      "Check VEK_API_URL; " + std::string(kBase) + " is answering but not with the API.";
  const std::string egress = "Check network egress and VEK_API_URL (" + std::string(kBase) + ").";
  // The status is judged before the body: a 404 with a perfect version body still fails, while a
  // 200 or 204 without a readable version passes with "responded". The hint depends on whether
  // anything answered. A wrong status means that something else may live at the address, whereas a
  // time-out or transport failure points to the network.
  const struct {
    HttpResult answer;
    Status status;
    std::string detail;
    std::string hint;
  } cases[] = {
      {Answered(200, R"({"name":"quillfen","version":"2.1.0"})"), Status::Ok,
       "quillfen 2.1.0 in 0.42s", ""},
      {Answered(200, R"({"version":"2.1.0"})"), Status::Ok, "api 2.1.0 in 0.42s", ""},
      {Answered(200, "<html>up</html>", "text/html"), Status::Ok, "responded in 0.42s", ""},
      {Answered(204, ""), Status::Ok, "responded in 0.42s", ""},
      {Answered(404, R"({"name":"quillfen","version":"2.1.0"})"), Status::Fail,
       "GET /version returned 404 in 0.42s", notTheApi},
      {Answered(500, "oops", "text/plain"), Status::Fail, "GET /version returned 500 in 0.42s",
       notTheApi},
      {Answered(503, ""), Status::Fail, "GET /version returned 503 in 0.42s", notTheApi},
      {TimedOut(), Status::Fail, "GET /version timed out after 15.00s", egress},
      {TransportFailure("Couldn't connect to server"), Status::Fail,
       "GET /version failed: Couldn't connect to server", egress},
  };
  for (const auto& c : cases) {
    service_.Answer("/version", c.answer);
    const Check check = DoctorCommand::ReachabilityCheckAsync(http_, {}, clock_);
    EXPECT_EQ(check.Name, "reachable");
    EXPECT_EQ(check.Status, c.status) << c.detail;
    EXPECT_EQ(check.Detail, c.detail);
    EXPECT_EQ(check.Hint, c.hint);
  }
  // The service keeps the requests of all the cases, so one pass after the loop covers every call.
  for (const testsupport::FakeRequest& request : service_.requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/version");
    EXPECT_EQ(request.headers, HttpHeaders{});
  }
}

TEST_F(DoctorCommandProbesFakeTest, AuthenticatedCallExplainsARefusal) {
  const std::string page =
      "<!DOCTYPE html>\n<html>\n<head><title>Sign in</title></head>\n<body>\n" +
      std::string(200, 'x') + "\n</body>\n</html>\n";
  // The page's start once its line breaks have become spaces. It is pure ASCII, so size() equals
  // its UTF-16 length: 66 units, which leaves room for 94 of the 200 x's before the cut at 160.
  const std::string pageStart =
      "<!DOCTYPE html> <html> <head><title>Sign in</title></head> <body> ";
  const struct {
    HttpResult answer;
    Status status;
    std::string detail;
    std::string hint;
  } cases[] = {
      {Answered(200, R"({"items":[]})"), Status::Ok, "GET /v1/requests returned 200 in 0.42s", ""},
      {Answered(204, ""), Status::Ok, "GET /v1/requests returned 204 in 0.42s", ""},
      {Answered(401, R"({"code":"unauthorized","title":"Unauthorized","detail":"token expired"})"),
       Status::Fail, "GET /v1/requests returned 401 in 0.42s \u2014 Unauthorized: token expired",
       kHint401},
      {Answered(403, R"({"title":"Forbidden"})"), Status::Fail,
       "GET /v1/requests returned 403 in 0.42s \u2014 Forbidden", kHint403},
      {Answered(429, R"({"detail":"slow down"})"), Status::Fail,
       "GET /v1/requests returned 429 in 0.42s \u2014 slow down", kHint429},
      {Answered(404, R"({"title":7})"), Status::Fail,
       R"(GET /v1/requests returned 404 in 0.42s — {"title":7})", ""},
      {Answered(302, page, "text/html"), Status::Fail,
       "GET /v1/requests returned 302 in 0.42s \u2014 " + pageStart +
           std::string(160 - pageStart.size(), 'x') + "\u2026",
       ""},
      // Decoded by the charset the answer declares, whatever its status.
      {Answered(400, "caf\xE9", "text/plain; charset=iso-8859-1"), Status::Fail,
       "GET /v1/requests returned 400 in 0.42s \u2014 caf\u00e9", ""},
      {Answered(500, "", ""), Status::Fail, "GET /v1/requests returned 500 in 0.42s \u2014 ", ""},
      {TimedOut(), Status::Fail, "GET /v1/requests timed out after 15.00s", ""},
      {TransportFailure("SSL certificate problem: self-signed certificate"), Status::Fail,
       "GET /v1/requests failed: SSL certificate problem: self-signed certificate", ""},
  };
  // Set once on the exchange, not per call; the loop at the end checks that each request carried
  // it.
  ASSERT_TRUE(http_.SetDefaultHeader("Authorization", "Bearer vek_live_abc"));
  for (const auto& c : cases) {
    service_.Answer("/v1/requests?limit=1", c.answer);
    const Check check = DoctorCommand::AuthenticatedCallCheckAsync(http_, {}, clock_);
    EXPECT_EQ(check.Name, "authenticated call");
    EXPECT_EQ(check.Status, c.status) << c.detail;
    EXPECT_EQ(check.Detail, c.detail);
    EXPECT_EQ(check.Hint, c.hint);
  }
  for (const testsupport::FakeRequest& request : service_.requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/requests?limit=1");
    EXPECT_EQ(request.headers, (HttpHeaders{{"Authorization", "Bearer vek_live_abc"}}));
  }
}

TEST_F(DoctorCommandProbesFakeTest, AnExceptionInsideAProbeIsItsFailureLine) {
  const std::string egress = "Check network egress and VEK_API_URL (" + std::string(kBase) + ").";
  const struct {
    std::function<void()> fault;
    std::string failure;
  } cases[] = {
      {[] { throw std::runtime_error("out of luck"); }, " failed: unexpected error: out of luck"},
      {[] { throw 7; }, " failed: unexpected error"},
  };
  for (const auto& c : cases) {
    // The fault is thrown from within the request, so the probe itself has to catch it and turn it
    // into a failed check. The message is added only for a std::exception; the thrown int has
    // none. Reachability keeps its network hint, and the authenticated call stays without one.
    service_.onRequest = [&c](const testsupport::FakeRequest&) { c.fault(); };
    const Check reachable = DoctorCommand::ReachabilityCheckAsync(http_, {}, clock_);
    EXPECT_EQ(reachable.Status, Status::Fail);
    EXPECT_EQ(reachable.Detail, "GET /version" + c.failure);
    EXPECT_EQ(reachable.Hint, egress);
    const Check call = DoctorCommand::AuthenticatedCallCheckAsync(http_, {}, clock_);
    EXPECT_EQ(call.Status, Status::Fail);
    EXPECT_EQ(call.Detail, "GET /v1/requests" + c.failure);
    EXPECT_EQ(call.Hint, "");
  }
}

// ---------------------------------------------------------------------------
// What only a real exchange shows: the wire target and the connection.

class DoctorCommandProbesStandInTest : public testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so no probe runs against a
  // service that did not start.
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  testsupport::NoProxy noProxy_;
  standin::StandIn service_;
};

TEST_F(DoctorCommandProbesStandInTest, ReachableGoesToTheRootOfABaseWithAPath) {
  standin::CannedAnswer notFound;
  notFound.status = 404;
  service_.SetAnswer("GET", "/version", notFound);
  // The base has a path, yet the request must arrive as /version and not /api/v2/version. The hint
  // still quotes the whole base, path included, and the 404 above is what makes the probe produce
  // that hint.
  const std::string base = service_.BaseUrl() + "/api/v2/";
  HttpClient http(base, 5s);
  const Check check = DoctorCommand::ReachabilityCheckAsync(http, {});
  EXPECT_EQ(check.Hint, "Check VEK_API_URL; " + base + " is answering but not with the API.");
  ASSERT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(service_.Requests()[0].target, "/version");
}

TEST_F(DoctorCommandProbesStandInTest, BothProbesShareOneConnection) {
  HttpClient http(service_.BaseUrl(), 5s);
  EXPECT_EQ(DoctorCommand::ReachabilityCheckAsync(http, {}).Status, Status::Ok);
  // Set between the two probes, in the order the doctor uses: the first request must go out
  // without the credential and the second with it.
  ASSERT_TRUE(http.SetDefaultHeader("Authorization", "Bearer t"));
  EXPECT_EQ(DoctorCommand::AuthenticatedCallCheckAsync(http, {}).Status, Status::Ok);

  const std::vector<standin::RecordedRequest> seen = service_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].HeaderValue("Authorization"));
  EXPECT_EQ(seen[1].HeaderValue("Authorization"), "Bearer t");
  // Two requests over one connection: the client kept it open, so adding a default header in
  // between did not force a new one.
  EXPECT_EQ(service_.Connections(), 1u);
}

}  // namespace
