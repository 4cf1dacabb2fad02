// A deliberately broken HTTP server on 127.0.0.1, for the tests of what vek
// does when the service misbehaves, and of the bytes a client sends. It
// speaks just enough HTTP/1.1 to read a request (its head, and a body of the
// Content-Length given), then plays the action scripted for the request's
// target: a normal answer, a hang-up, half a body, a broken status line,
// silence, a body without end, or any bytes at all. It keeps every byte it
// reads as it came, where the stand-in's HTTP parser would already have
// trimmed header values; for TLS it passes a connection through to a
// stand-in.
//
//   testsupport::FaultServer server({{"/version", testsupport::Respond(200, "{}")},
//                                    {"/v1/requests/x", testsupport::HalfBody(200, 100)}});
//   ASSERT_TRUE(server.Start());
//   ... run vek with VEK_API_URL=server.BaseUrl() ...
//   EXPECT_EQ(server.Connections(), 1);
//
// A connection stays open after a normal answer, for the client's next
// request. Every wait is bounded: the server stops by itself once its
// lifetime is over, and at the latest when it is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct FaultAction {
  enum class Kind {
    Answer,        // send bytes, then wait for the next request
    SendAndClose,  // send bytes (possibly none), then close
    Hang,          // send bytes (possibly none); hold the connection until the
                   // client closes
    Stream,        // send bytes, then filler over and over until the client closes
  };
  Kind kind = Kind::Answer;
  std::string bytes;
  std::string filler;  // Stream only
  // Stop listening before sending: every later connection is refused.
  bool stopListening = false;
};

// A complete answer with Content-Length; the connection stays open.
FaultAction Respond(int status, std::string body, std::string contentType = "application/json");
// The same answer with "Connection: close"; the server stops listening
// first, so the client's next connection is refused.
FaultAction RespondThenRefuse(int status, std::string body);
// The request is read whole, then the connection is closed.
FaultAction CloseWithoutAnswer();
// Announces a body of length bytes, sends the first half, then closes.
FaultAction HalfBody(int status, std::size_t length);
// statusLine (without its line break) and an empty header block, then closes.
FaultAction MalformedStatusLine(std::string statusLine);
FaultAction NeverAnswer();
// Exactly these bytes, then closes.
FaultAction RawBytes(std::string bytes);
// Bodies without end, sent until the client hangs up: one announced by a
// Content-Length of a petabyte, and one of chunks that never stop.
FaultAction HugeContentLength(int status);
FaultAction EndlessChunks(int status);

// Actions by request target: the whole target first, then its path without
// the query. A target in neither gets a 404.
using FaultScript = std::map<std::string, FaultAction>;

inline constexpr std::chrono::seconds kFaultServerLifetime{40};

class FaultServer {
 public:
  // The n-th accepted connection (counting from 0) is passed through, byte
  // for byte, to 127.0.0.1:passThroughPorts[n] when there is such an entry:
  // a way to put a TLS server behind one port for one connection only.
  explicit FaultServer(FaultScript script, std::vector<int> passThroughPorts = {},
                       std::chrono::seconds lifetime = kFaultServerLifetime);
  ~FaultServer();  // stops the server and joins its threads
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // False when it cannot listen.
  bool Start();

  int Port() const;
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>"

  int Connections() const;  // accepted so far
  // The targets of the requests read so far, in order (pass-through
  // connections are not read).
  std::vector<std::string> Targets() const;
  // Their heads: the request line and the header lines, each ending in CR LF.
  std::vector<std::string> Heads() const;
  // Every byte each connection brought, one string per connection in the
  // order they were accepted (pass-through connections stay empty). Waits
  // first, a few seconds at most, until every connection has ended: called
  // once the client is gone, it holds all that the client sent.
  std::vector<std::string> Received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that refuses connections: bound but not listening, so
// nobody else takes it while this object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return port_; }  // 0 when no port could be bound

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
