#include "HttpClient.h"
#include "FaultServer.h"
#include "ScopedEnv.h"
#include "StandIn.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

using standin::Answer;
using testsupport::NoProxy;
using testsupport::ScopedEnv;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const HttpResponse& Response(const HttpResult& result) {
  static const HttpResponse none;
  if (const auto* failure = std::get_if<HttpFailure>(&result)) {
    ADD_FAILURE() << "request failed: " << failure->message;
    return none;
  }
  return std::get<HttpResponse>(result);
}

using Headers = std::multimap<std::string, std::string>;

// A request's headers, their names in lower case.
Headers HeadersOf(const standin::RecordedRequest& request) {
  Headers headers;
  for (const auto& [name, value] : request.headers) headers.emplace(Lower(name), value);
  return headers;
}

TEST(HttpClientTest, SendsExactlyWhatIsAskedOverOneConnection) {
  NoProxy noProxy;
  standin::StandIn server;
  ASSERT_TRUE(server.Start());
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  HttpClient client(server.BaseUrl() + "/api/", 5s);
  ASSERT_TRUE(client.SetDefaultHeader("Authorization", "Bearer tok en"));
  EXPECT_FALSE(client.SetDefaultHeader("X-Injected", "a\r\nX-Evil: 1"));
  EXPECT_FALSE(client.SetDefaultHeader("X-Bad\n", "v"));

  server.SetAnswer("GET", "/v1/requests/a%20b%2F%C3%A9%7e",
                   Answer(200, "{\"id\":\"r1\"}", "application/json; charset=utf-8"));
  const HttpResult got = client.Get("/v1/requests/a%20b%2F%C3%A9%7e?limit=1");
  EXPECT_EQ(Response(got).status, 200);
  EXPECT_EQ(Response(got).body, "{\"id\":\"r1\"}");
  EXPECT_EQ(Response(got).contentType, "application/json; charset=utf-8");

  // Over 1 MiB, where curl would otherwise ask for 100 Continue; NULs inside.
  std::string body(1536 * 1024, 'x');
  body[10] = '\0';
  server.SetAnswer("POST", "/v1/requests", Answer(201, "", "text/plain"));
  const HttpResult posted = client.Post("/v1/requests", "application/json; charset=utf-8", body,
                                        {{"Idempotency-Key", "0123abcd"}});
  EXPECT_EQ(Response(posted).status, 201);
  EXPECT_EQ(Response(posted).body, "");

  server.SetAnswer("POST", "/v1/requests/r1/cancel", Answer(404, "gone", "text/plain"));
  const HttpResult cancelled = client.PostEmpty("/v1/requests/r1/cancel");
  EXPECT_EQ(Response(cancelled).status, 404);
  EXPECT_EQ(Response(cancelled).body, "gone");

  const std::vector<standin::RecordedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/requests/a%20b%2F%C3%A9%7e?limit=1");
  EXPECT_EQ(HeadersOf(seen[0]), (Headers{{"host", host}, {"authorization", "Bearer tok en"}}));

  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/v1/requests");
  EXPECT_EQ(HeadersOf(seen[1]), (Headers{{"host", host},
                                         {"authorization", "Bearer tok en"},
                                         {"idempotency-key", "0123abcd"},
                                         {"content-type", "application/json; charset=utf-8"},
                                         {"content-length", std::to_string(body.size())}}));
  EXPECT_TRUE(seen[1].body == body);

  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].target, "/v1/requests/r1/cancel");
  EXPECT_EQ(HeadersOf(seen[2]),
            (Headers{{"host", host}, {"authorization", "Bearer tok en"}, {"content-length", "0"}}));
  EXPECT_EQ(seen[2].body, "");

  // One kept-alive connection for the whole client.
  EXPECT_EQ(seen[1].remotePort, seen[0].remotePort);
  EXPECT_EQ(seen[2].remotePort, seen[0].remotePort);
}

TEST(HttpClientTest, RefusedConnectionIsATransportFailure) {
  NoProxy noProxy;
  testsupport::RefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0);
  HttpClient client("http://127.0.0.1:" + std::to_string(refusing.Port()) + "/", 5s);
  const HttpResult result = client.Get("/version");
  const auto* failure = std::get_if<HttpFailure>(&result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, HttpFailure::Kind::Transport);
  EXPECT_NE(failure->message.find("Couldn't connect to server"), std::string::npos)
      << failure->message;
  EXPECT_NE(failure->message.back(), '\n');
}

TEST(HttpClientTest, SilentServerTimesOut) {
  NoProxy noProxy;
  testsupport::FaultServer silent({{"/version", testsupport::NeverAnswer()}});
  ASSERT_TRUE(silent.Start());
  HttpClient client(silent.BaseUrl() + "/", 300ms);
  const HttpResult result = client.Get("/version");
  const auto* failure = std::get_if<HttpFailure>(&result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, HttpFailure::Kind::Timeout);
  EXPECT_FALSE(failure->message.empty());
}

TEST(HttpClientTest, RefusalsNeverReachTheNetwork) {
  NoProxy noProxy;
  testsupport::FaultServer listener(testsupport::FaultScript{});
  ASSERT_TRUE(listener.Start());
  const std::string port = std::to_string(listener.Port());
  const std::string base = listener.BaseUrl() + "/";
  struct Case {
    std::string base;
    HttpHeaders headers;
    std::string target;
    std::string message;
  };
  const std::vector<Case> cases = {
      // curl alone would guess http:// for this one and connect.
      {"localhost:" + port, {}, "/version",
       "unsupported URL scheme \"localhost\": only http and https are spoken"},
      {"ftp://127.0.0.1:" + port + "/", {}, "/version",
       "unsupported URL scheme \"ftp\": only http and https are spoken"},
      {base, {{"X-A", "1\r\nX-Injected: 2"}}, "/version",
       "header value holds a line break or NUL character"},
      {base, {{"X-A", std::string("1\0", 2)}}, "/version",
       "header value holds a line break or NUL character"},
      {base, {{"X-A\r\n", "1"}}, "/version",
       "header value holds a line break or NUL character"},
      {base, {}, "//127.0.0.2/version",
       "the request target does not resolve against the base address"},
  };
  for (const Case& c : cases) {
    HttpClient client(c.base, 2s);
    const HttpResult result = client.Get(c.target, c.headers);
    const auto* failure = std::get_if<HttpFailure>(&result);
    ASSERT_NE(failure, nullptr) << c.base;
    EXPECT_EQ(failure->kind, HttpFailure::Kind::Transport);
    EXPECT_EQ(failure->message, c.message);
  }
  EXPECT_EQ(listener.Connections(), 0);
}

// ---- bounded answers ----

constexpr std::size_t kLimit = 64;

struct LimitCase {
  std::string name;
  std::string answer;  // the raw bytes the server sends
  bool read;           // true: the body is read whole; false: the limit ends it
  bool close = false;  // the server closes after sending; else it holds on
};

class AnswerLimitTest : public testing::TestWithParam<LimitCase> {};

std::string Chunk(std::size_t length) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", length);
  return size + std::string(length, 'c') + "\r\n";
}

TEST_P(AnswerLimitTest, ReadsUpToTheLimitAndFailsOneBytePast) {
  NoProxy noProxy;
  const LimitCase& c = GetParam();
  testsupport::FaultAction action;
  // Held open after sending, where the framing allows: an exchange that
  // waited for more would run into the time-out, not end in the limit.
  action.kind = c.close ? testsupport::FaultAction::Kind::SendAndClose
                        : testsupport::FaultAction::Kind::Hang;
  action.bytes = c.answer;
  testsupport::FaultServer server({{"/x", action}});
  ASSERT_TRUE(server.Start());
  HttpClient client(server.BaseUrl(), 5s, kLimit);
  const HttpResult result = client.Get("/x");
  if (c.read) {
    EXPECT_EQ(Response(result).body.size(), kLimit);
    return;
  }
  const auto* failure = std::get_if<HttpFailure>(&result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, HttpFailure::Kind::Transport);
  EXPECT_EQ(failure->message, "the answer is larger than 64 bytes");
  EXPECT_EQ(HttpClient::TooLargeMessage(kLimit), failure->message);
}

std::vector<LimitCase> LimitCases() {
  const auto withLength = [](int status, std::size_t length, std::size_t sent) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n" + std::string(sent, 'x');
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string untilClose = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  return {
      {"LengthAtTheLimit", withLength(200, kLimit, kLimit), true},
      {"LengthOneOver", withLength(200, kLimit + 1, kLimit + 1), false},
      {"ProblemOneOver", withLength(500, kLimit + 1, kLimit + 1), false},
      // Refused on the header alone: not one byte of the body is sent.
      {"HugeLengthBeforeTheBody", withLength(200, 1'000'000'000'000, 0), false},
      {"ChunkedAtTheLimit", chunked + Chunk(40) + Chunk(kLimit - 40) + "0\r\n\r\n", true},
      {"ChunkedOneOver", chunked + Chunk(40) + Chunk(kLimit - 39), false},
      {"UntilCloseAtTheLimit", untilClose + std::string(kLimit, 'x'), true, true},
      {"UntilCloseOneOver", untilClose + std::string(kLimit + 1, 'x'), false},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerLimitTest, testing::ValuesIn(LimitCases()),
                         testsupport::CaseName());

// A self-signed certificate for 127.0.0.1 (valid 2000 to 2100) and its key.
constexpr const char* kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBazCCARKgAwIBAgIBATAKBggqhkjOPQQDAjAcMRowGAYDVQQDDBF2ZWsgbG9v
cGJhY2sgdGVzdDAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAwMFowHDEa
MBgGA1UEAwwRdmVrIGxvb3BiYWNrIHRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMB
BwNCAAQCGIdYXnwxPsP/pE8bW6VhArzG9B5cKmxbstffVXGLhx8KeKybH9EDJq2K
7Lvbjv7OSNldVIobKLvYr2zYApKUo0MwQTAPBgNVHRMBAf8EBTADAQH/MA8GA1Ud
EQQIMAaHBH8AAAEwHQYDVR0OBBYEFKIXPPU3WYb5W4/3k4YgMVQ4eaj6MAoGCCqG
SM49BAMCA0cAMEQCIFIwXLsdeOobfwoURtTm7RyvBCSBXUyLa2rVG14Xp0P1AiB7
ng7WleDi6Sy6aPc4AUrv0x32n6VYitJB3pGm608TWg==
-----END CERTIFICATE-----
)";
constexpr const char* kPrivateKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg9eSRu0BFnbtk2+0a
EyWn0ZT61H4LZXQil/BOrK55O8ahRANCAAQCGIdYXnwxPsP/pE8bW6VhArzG9B5c
KmxbstffVXGLhx8KeKybH9EDJq2K7Lvbjv7OSNldVIobKLvYr2zYApKU
-----END PRIVATE KEY-----
)";
// OpenSSL's subject-hash file name of that certificate in a hashed directory.
constexpr const char* kHashedName = "61781702.0";

void WriteFile(const std::string& path, const char* text) {
  std::ofstream(path) << text;
}

TEST(HttpClientTest, TrustStoreFollowsTheEnvironmentAndAlwaysVerifies) {
  NoProxy noProxy;
  std::string dirTemplate = testing::TempDir() + "vek-trust-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate.data()), nullptr);
  const std::string dir = dirTemplate;
  const std::string certFile = dir + "/cert.pem";
  const std::string keyFile = dir + "/key.pem";
  const std::string hashedDir = dir + "/hashed";
  WriteFile(certFile, kCertificate);
  WriteFile(keyFile, kPrivateKey);
  ASSERT_EQ(mkdir(hashedDir.c_str(), 0700), 0);
  WriteFile(hashedDir + "/" + kHashedName, kCertificate);

  {
    standin::StandIn server(standin::TlsOptions(certFile, keyFile));
    ASSERT_TRUE(server.Start());
    const std::string base = server.BaseUrl() + "/";
    struct Case {
      const char* name;
      const char* certFileEnv;
      const char* certDirEnv;
      bool trusted;
    };
    const std::vector<Case> cases = {
        {"bundle file", certFile.c_str(), nullptr, true},
        {"hashed directory", nullptr, hashedDir.c_str(), true},
        {"file and an unrelated directory", certFile.c_str(), "/nonexistent", true},
        {"system store only", nullptr, nullptr, false},
        {"empty file name is unset", "", hashedDir.c_str(), true},
    };
    for (const Case& c : cases) {
      ScopedEnv file("SSL_CERT_FILE", c.certFileEnv);
      ScopedEnv directory("SSL_CERT_DIR", c.certDirEnv);
      HttpClient client(base, 5s);
      const HttpResult result = client.Get("/version");
      if (c.trusted) {
        EXPECT_EQ(Response(result).status, 200) << c.name;
      } else {
        const auto* failure = std::get_if<HttpFailure>(&result);
        ASSERT_NE(failure, nullptr) << c.name;
        EXPECT_EQ(failure->kind, HttpFailure::Kind::Transport);
        EXPECT_NE(failure->message.find("certificate"), std::string::npos) << failure->message;
      }
    }
  }
  std::remove((hashedDir + "/" + kHashedName).c_str());
  rmdir(hashedDir.c_str());
  std::remove(certFile.c_str());
  std::remove(keyFile.c_str());
  rmdir(dir.c_str());
}

}  // namespace
