// A stand-in for the Quillfen service, for the tests and for trying vek by
// hand. It listens on 127.0.0.1 in a background thread, over plain HTTP or
// HTTPS (tests/data/standin-cert.pem, signed by tests/data/test-ca.pem),
// records every request as it was sent, and plays the service:
//
//   POST /v1/requests              201 {"id":"req_N","status":"accepted","recipient":...}
//   GET  /v1/requests/{id}         200 the request, 404 when unknown
//   POST /v1/requests/{id}/cancel  200 the request, now "cancelled"
//   GET  /v1/requests?limit=N      200 {"items":[...]}, newest first
//   GET  /version                  200 {"name":"quillfen-standin","version":"1.0.0"}
//   anything else                  404 with a problem document
//
// Every /v1/ call needs "Authorization: Bearer <credential>"; with a token
// given, only that credential passes; the others get 401 with a problem
// document. A canned answer set for a method and path replaces all of that.
//
//   standin::Options options;
//   options.token = "secret";
//   standin::StandIn service(options);
//   ASSERT_TRUE(service.Start());
//   ... run vek with VEK_API_URL=service.BaseUrl() ...
//   EXPECT_EQ(service.Requests().at(0).target, "/v1/requests");
//
// Options and CannedAnswer are set member by member, or made by TlsOptions()
// and Answer(): g++ 12 warns about a designated initializer that leaves
// members out (-Wmissing-field-initializers).
//
// Start() ignores SIGPIPE for the whole process: a client that hangs up must
// not kill the test program.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// The full path of a file in tests/data.
std::string TestDataPath(std::string_view fileName);

// Header names compare case-insensitively.
bool SameHeaderName(std::string_view a, std::string_view b);

struct RecordedRequest {
  std::string method;
  std::string target;  // the request target exactly as sent, escapes intact
  // Names as sent; values without the spaces and tabs around them, which
  // the HTTP parser drops (testsupport::FaultServer keeps the request head
  // as it came, for a test that needs them).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remotePort = 0;  // the client's port: one per connection

  // The first header of that name, compared case-insensitively.
  std::optional<std::string> HeaderValue(std::string_view name) const;
  std::size_t HeaderCount(std::string_view name) const;
};

struct CannedAnswer {
  int status = 200;
  std::string contentType = std::string(kJsonContentType);  // empty: no header
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering; at most kMaxDelay
  bool closeWithoutAnswer = false;     // read the request, then hang up:
                                       // curl says "Empty reply from server"
  bool closeAfterAnswer = false;       // answer with "Connection: close": the
                                       // client's next request needs a new connection
};

// A plain answer of status, body and content type.
CannedAnswer Answer(int status, std::string body,
                    std::string contentType = std::string(kJsonContentType));

inline constexpr std::chrono::milliseconds kMaxDelay{20'000};
// How long Start() waits for the accept loop before it gives up.
inline constexpr std::chrono::milliseconds kStartTimeout{5'000};

struct Options {
  int port = 0;  // 0: any free port
  bool tls = false;
  std::optional<std::string> token;  // when set, the only credential accepted
  std::string certFile = TestDataPath("standin-cert.pem");
  std::string keyFile = TestDataPath("standin-key.pem");
  // Called for each request once its answer is settled, on a server thread,
  // with the answer's status (0 when the connection is closed instead).
  std::function<void(const RecordedRequest&, int status)> onRequest;
};

// HTTPS with this certificate and key; by default the stand-in's own, signed
// by tests/data/test-ca.pem.
Options TlsOptions(std::string certFile = TestDataPath("standin-cert.pem"),
                   std::string keyFile = TestDataPath("standin-key.pem"));

class StandIn {
 public:
  explicit StandIn(Options options = {});
  ~StandIn();  // stops the service and joins its threads
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Returns once the service accepts connections; false when it cannot
  // listen (port taken, certificate unreadable) or its accept loop has not
  // started within kStartTimeout.
  bool Start();

  int Port() const;
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>" or "https://..."

  // Every request so far, in the order they arrived.
  std::vector<RecordedRequest> Requests() const;
  // The client connections that carried a request so far, told apart by
  // their remote ports.
  std::size_t Connections() const;

  // Answers method and path with a canned answer from now on. The path is
  // compared with the raw target; a path without "?" ignores the query.
  void SetAnswer(std::string method, std::string path, CannedAnswer answer);

  // Puts a request into the service, as if it had been created.
  void AddRequest(std::string id, std::string status = "accepted", std::string recipient = "me");
  // The human answers a request: its status becomes "answered" and its
  // document gains "response":{"outcome":...}. False for an unknown id.
  bool AnswerRequest(std::string_view id, std::string outcome);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
