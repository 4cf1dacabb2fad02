#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DoctorCommand.h"
#include "FaultServer.h"
#include "HttpClient.h"
#include "ScopedEnv.h"

namespace {

using namespace std::chrono_literals;
using Quillfen::Cli::DoctorCommand;
using Check = DoctorCommand::Check;
using Status = DoctorCommand::CheckStatus;
using Duration = DoctorCommand::Duration;

constexpr const char* kHint401 =
    "The credential was rejected. An expired session token and a revoked key look the same "
    "here \u2014 issue a fresh one.";
constexpr const char* kHint403 =
    "Authenticated, but not allowed: the credential is missing a scope this endpoint requires.";
constexpr const char* kHint429 =
    "Rate-limited. Retry after the interval in the response, not immediately.";

// Elapsed times vary from run to run.
std::string MaskSeconds(const std::string& text) {
  static const std::regex seconds(" in [0-9]+\\.[0-9][0-9]s");
  return std::regex_replace(text, seconds, " in N.NNs");
}

// curl's connect message carries the milliseconds it waited.
std::string MaskMilliseconds(const std::string& text) {
  static const std::regex millis(" after [0-9]+ ms");
  return std::regex_replace(text, millis, " after N ms");
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(DoctorCommandProbesTest, SecondsHasTwoDecimalsRoundedHalfToEven) {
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
    std::string description = "stale";
    EXPECT_EQ(DoctorCommand::TryDescribeVersion(c.body, description), c.found) << c.body;
    EXPECT_EQ(description, c.description) << c.body;
  }
}

TEST(DoctorCommandProbesTest, DescribeProblemPrefersTitleAndDetail) {
  const std::string page =
      "<html>\r\n  <body>\r\n    <h1>Bad Gateway</h1>\r\n  </body>\r\n</html>\n";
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
  for (const int status : {200, 400, 404, 500, 503, -401}) {
    EXPECT_EQ(DoctorCommand::HintForStatus(status), "") << status;
  }
}

// ---------------------------------------------------------------------------
// The probes against a real server on loopback.

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
};

struct Seen {
  std::string target;
  std::optional<std::string> authorization;
  int remotePort = 0;
};

// Answers each path with its reply (404 for the rest) and records requests.
class Service {
 public:
  Service() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply{404, "", "text/plain"};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Seen seen{req.target, std::nullopt, req.remote_port};
        if (req.has_header("Authorization"))
          seen.authorization = req.get_header_value("Authorization");
        seen_.push_back(std::move(seen));
        if (const auto found = replies_.find(req.path); found != replies_.end()) {
          reply = found->second;
        }
      }
      if (reply.delay > 0ms) std::this_thread::sleep_for(reply.delay);
      res.status = reply.status;
      res.set_content(reply.body, reply.contentType.c_str());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Service() {
    server_.stop();
    thread_.join();
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::string Base(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Answer(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::move(reply);
  }
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Seen> seen_;
};

class DoctorCommandProbesServerTest : public testing::Test {
 protected:
  // libcurl would send loopback traffic to a proxy named in the environment.
  testsupport::NoProxy noProxy_;
  Service service_;
};

TEST_F(DoctorCommandProbesServerTest, ReachableTurnsEachAnswerIntoALine) {
  const std::string base = service_.Base();
  const std::string notTheApi =
      "Check VEK_API_URL; " + base + " is answering but not with the API.";
  const struct {
    Reply reply;
    Status status;
    std::string detail;
    std::string hint;
  } cases[] = {
      {{200, R"({"name":"quillfen","version":"2.1.0"})"},
       Status::Ok,
       "quillfen 2.1.0 in N.NNs",
       ""},
      {{200, R"({"version":"2.1.0"})"}, Status::Ok, "api 2.1.0 in N.NNs", ""},
      {{200, "<html>up</html>", "text/html"}, Status::Ok, "responded in N.NNs", ""},
      {{204, ""}, Status::Ok, "responded in N.NNs", ""},
      {{404, R"({"name":"quillfen","version":"2.1.0"})"},
       Status::Fail,
       "GET /version returned 404 in N.NNs",
       notTheApi},
      {{500, "oops", "text/plain"}, Status::Fail, "GET /version returned 500 in N.NNs", notTheApi},
      {{503, ""}, Status::Fail, "GET /version returned 503 in N.NNs", notTheApi},
  };
  for (const auto& c : cases) {
    service_.Answer("/version", c.reply);
    HttpClient http(base, 5s);
    const Check check = DoctorCommand::ReachabilityCheckAsync(http, {});
    EXPECT_EQ(check.Name, "reachable");
    EXPECT_EQ(check.Status, c.status) << c.detail;
    EXPECT_EQ(MaskSeconds(check.Detail), c.detail);
    EXPECT_EQ(check.Hint, c.hint);
  }
  for (const Seen& seen : service_.Requests()) {
    EXPECT_EQ(seen.target, "/version");
    EXPECT_FALSE(seen.authorization);
  }
}

TEST_F(DoctorCommandProbesServerTest, ReachableGoesToTheRootOfABaseWithAPath) {
  service_.Answer("/version", {404, ""});
  HttpClient http(service_.Base("/api/v2/"), 5s);
  const Check check = DoctorCommand::ReachabilityCheckAsync(http, {});
  EXPECT_EQ(check.Hint, "Check VEK_API_URL; " + service_.Base("/api/v2/") +
                            " is answering but not with the API.");
  ASSERT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(service_.Requests()[0].target, "/version");
}

TEST_F(DoctorCommandProbesServerTest, ProbeFailuresNameTheConfiguredTimeOut) {
  // The client gives up long before the answer; the texts still name the
  // doctor's own time-out, never the time that passed.
  service_.Answer("/version", {200, "{}", "application/json", 1500ms});
  service_.Answer("/v1/requests", {200, "{}", "application/json", 1500ms});
  HttpClient http(service_.Base(), 300ms);

  const Check reachable = DoctorCommand::ReachabilityCheckAsync(http, {});
  EXPECT_EQ(reachable.Status, Status::Fail);
  EXPECT_EQ(reachable.Detail, "GET /version timed out after 15.00s");
  EXPECT_EQ(reachable.Hint, "Check network egress and VEK_API_URL (" + service_.Base() + ").");

  const Check call = DoctorCommand::AuthenticatedCallCheckAsync(http, {});
  EXPECT_EQ(call.Status, Status::Fail);
  EXPECT_EQ(call.Detail, "GET /v1/requests timed out after 15.00s");
  EXPECT_EQ(call.Hint, "");
}

TEST_F(DoctorCommandProbesServerTest, TransportFailuresCarryTheClientsMessage) {
  const testsupport::RefusingPort closed;
  ASSERT_NE(closed.Port(), 0);
  const struct {
    std::string base;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed.Port()) + "/"},
      // Passes the api url check, but the client speaks only http and https.
      {"localhost:8080"},
  };
  for (const auto& c : cases) {
    HttpClient http(c.base, 5s);
    const Check reachable = DoctorCommand::ReachabilityCheckAsync(http, {});
    EXPECT_EQ(reachable.Status, Status::Fail);
    EXPECT_TRUE(reachable.Detail.starts_with("GET /version failed: ")) << reachable.Detail;
    EXPECT_GT(reachable.Detail.size(), std::string("GET /version failed: ").size());
    EXPECT_EQ(reachable.Hint, "Check network egress and VEK_API_URL (" + c.base + ").");

    const Check call = DoctorCommand::AuthenticatedCallCheckAsync(http, {});
    EXPECT_EQ(call.Status, Status::Fail);
    EXPECT_EQ(MaskMilliseconds(call.Detail.substr(std::string("GET /v1/requests").size())),
              MaskMilliseconds(reachable.Detail.substr(std::string("GET /version").size())));
    EXPECT_EQ(call.Hint, "");
  }
  HttpClient http("localhost:8080", 5s);
  EXPECT_EQ(DoctorCommand::ReachabilityCheckAsync(http, {}).Detail,
            "GET /version failed: unsupported URL scheme \"localhost\": only http and https are "
            "spoken");
}

TEST_F(DoctorCommandProbesServerTest, AuthenticatedCallExplainsARefusal) {
  const std::string page =
      "<!DOCTYPE html>\n<html>\n<head><title>Sign in</title></head>\n<body>\n" +
      std::string(200, 'x') + "\n</body>\n</html>\n";
  const std::string pageStart =
      "<!DOCTYPE html> <html> <head><title>Sign in</title></head> <body> ";
  const struct {
    Reply reply;
    Status status;
    std::string detail;
    std::string hint;
  } cases[] = {
      {{200, R"({"items":[]})"}, Status::Ok, "GET /v1/requests returned 200 in N.NNs", ""},
      {{204, ""}, Status::Ok, "GET /v1/requests returned 204 in N.NNs", ""},
      {{401, R"({"code":"unauthorized","title":"Unauthorized","detail":"token expired"})"},
       Status::Fail,
       "GET /v1/requests returned 401 in N.NNs \u2014 Unauthorized: token expired",
       kHint401},
      {{403, R"({"title":"Forbidden"})"},
       Status::Fail,
       "GET /v1/requests returned 403 in N.NNs \u2014 Forbidden",
       kHint403},
      {{429, R"({"detail":"slow down"})"},
       Status::Fail,
       "GET /v1/requests returned 429 in N.NNs \u2014 slow down",
       kHint429},
      {{404, R"({"title":7})"},
       Status::Fail,
       R"(GET /v1/requests returned 404 in N.NNs — {"title":7})",
       ""},
      {{302, page, "text/html"},
       Status::Fail,
       "GET /v1/requests returned 302 in N.NNs \u2014 " + pageStart +
           std::string(160 - pageStart.size(), 'x') + "\u2026",
       ""},
      // Decoded by the charset the answer declares, whatever its status.
      {{400, "caf\xE9", "text/plain; charset=iso-8859-1"},
       Status::Fail,
       "GET /v1/requests returned 400 in N.NNs \u2014 caf\u00e9",
       ""},
      {{500, "", ""}, Status::Fail, "GET /v1/requests returned 500 in N.NNs \u2014 ", ""},
  };
  for (const auto& c : cases) {
    service_.Answer("/v1/requests", c.reply);
    HttpClient http(service_.Base(), 5s);
    ASSERT_TRUE(http.SetDefaultHeader("Authorization", "Bearer vek_live_abc"));
    const Check check = DoctorCommand::AuthenticatedCallCheckAsync(http, {});
    EXPECT_EQ(check.Name, "authenticated call");
    EXPECT_EQ(check.Status, c.status) << c.detail;
    EXPECT_EQ(MaskSeconds(check.Detail), c.detail);
    EXPECT_EQ(check.Hint, c.hint);
  }
  for (const Seen& seen : service_.Requests()) {
    EXPECT_EQ(seen.target, "/v1/requests?limit=1");
    EXPECT_EQ(seen.authorization, "Bearer vek_live_abc");
  }
}

TEST_F(DoctorCommandProbesServerTest, BothProbesShareOneConnection) {
  service_.Answer("/version", {200, R"({"name":"q","version":"1"})"});
  service_.Answer("/v1/requests", {200, R"({"items":[]})"});
  HttpClient http(service_.Base(), 5s);
  EXPECT_EQ(DoctorCommand::ReachabilityCheckAsync(http, {}).Status, Status::Ok);
  ASSERT_TRUE(http.SetDefaultHeader("Authorization", "Bearer t"));
  EXPECT_EQ(DoctorCommand::AuthenticatedCallCheckAsync(http, {}).Status, Status::Ok);

  const std::vector<Seen> seen = service_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].authorization);
  EXPECT_EQ(seen[1].authorization, "Bearer t");
  EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
}

}  // namespace
