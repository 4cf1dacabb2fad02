#include "FaultServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "StandIn.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPetabyte = 1'000'000'000'000'000;
constexpr std::size_t kFillerBytes = 16384;
// How long Received() waits for the connections to end.
constexpr std::chrono::seconds kEndWait{10};

// Curl reads only the code; the phrase is for whoever reads a capture.
std::string_view ReasonPhrase(int status) {
  return status >= 200 && status <= 299 ? "OK" : "Error";
}

std::string Head(int status, std::string_view contentType, std::size_t length, bool close) {
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(ReasonPhrase(status)) + "\r\n";
  if (!contentType.empty()) head += "Content-Type: " + std::string(contentType) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (close) head += "Connection: close\r\n";
  return head + "\r\n";
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The body length a request head announces; 0 when it announces none.
std::size_t ContentLength(std::string_view head) {
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos) {
    start += 2;
    const std::size_t end = std::min(head.find("\r\n", start), head.size());
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        standin::SameHeaderName(line.substr(0, colon), "Content-Length")) {
      const std::string_view digits = Trim(line.substr(colon + 1));
      std::size_t length = 0;
      if (std::from_chars(digits.data(), digits.data() + digits.size(), length).ec == std::errc{}) {
        return length;
      }
    }
    start = end < head.size() ? end : std::string_view::npos;
  }
  return 0;
}

// The second word of the request line.
std::string TargetOf(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return "";
  const std::size_t second = line.find(' ', first + 1);
  return std::string(line.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

FaultAction Sending(FaultAction::Kind kind, std::string bytes) {
  FaultAction action;
  action.kind = kind;
  action.bytes = std::move(bytes);
  return action;
}

}  // namespace

FaultAction Respond(int status, std::string body, std::string contentType) {
  return Sending(FaultAction::Kind::Answer, Head(status, contentType, body.size(), false) + body);
}

FaultAction RespondThenRefuse(int status, std::string body) {
  FaultAction action = Sending(FaultAction::Kind::SendAndClose,
                               Head(status, "application/json", body.size(), true) + body);
  action.stopListening = true;
  return action;
}

FaultAction CloseWithoutAnswer() { return Sending(FaultAction::Kind::SendAndClose, ""); }

FaultAction HalfBody(int status, std::size_t length) {
  return Sending(FaultAction::Kind::SendAndClose,
                 Head(status, "text/plain", length, false) + std::string(length / 2, 'x'));
}

FaultAction MalformedStatusLine(std::string statusLine) {
  return Sending(FaultAction::Kind::SendAndClose, std::move(statusLine) + "\r\n\r\n");
}

FaultAction NeverAnswer() { return Sending(FaultAction::Kind::Hang, ""); }

FaultAction RawBytes(std::string bytes) {
  return Sending(FaultAction::Kind::SendAndClose, std::move(bytes));
}

FaultAction HugeContentLength(int status) {
  FaultAction action =
      Sending(FaultAction::Kind::Stream, Head(status, "application/json", kPetabyte, false));
  action.filler = std::string(kFillerBytes, 'x');
  return action;
}

FaultAction EndlessChunks(int status) {
  FaultAction action = Sending(FaultAction::Kind::Stream,
                               "HTTP/1.1 " + std::to_string(status) + " " +
                                   std::string(ReasonPhrase(status)) +
                                   "\r\nContent-Type: application/json\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n");
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", kFillerBytes);
  action.filler = size + std::string(kFillerBytes, 'x') + "\r\n";
  return action;
}

struct FaultServer::Impl {
  FaultScript script;
  std::vector<int> passThroughPorts;
  std::chrono::seconds lifetime;
  Clock::time_point deadline;
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};  // written once, to stop every wait
  std::thread acceptor;
  std::atomic<int> accepted{0};

  mutable std::mutex mutex;
  mutable std::condition_variable connectionEnded;
  std::vector<std::thread> connections;  // appended by the acceptor only
  std::vector<std::string> received;     // by connection
  std::size_t ended = 0;                 // connections served to their end
  std::vector<std::string> targets;
  std::vector<std::string> heads;

  // True once fd has one of events (or an error to report); false when the
  // server stops or its lifetime is over.
  bool WaitFor(int fd, short events) const;
  // Reads what has come on connection index into buffer, and keeps it.
  bool ReadSome(int fd, int index, std::string& buffer);
  bool ReadRequest(int fd, int index, std::string& buffer, std::string& head);
  bool SendAll(int fd, std::string_view bytes) const;
  const FaultAction& ActionFor(const std::string& target) const;
  void Accept();
  void Serve(int fd, int index);
  void PassThrough(int client, int backendPort) const;
};

bool FaultServer::Impl::WaitFor(int fd, short events) const {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd polled[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
    const int ready = poll(polled, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || polled[1].revents != 0) return false;
    if (polled[0].revents != 0) return true;
  }
}

bool FaultServer::Impl::ReadSome(int fd, int index, std::string& buffer) {
  if (!WaitFor(fd, POLLIN)) return false;
  char chunk[16384];
  const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(got));
  std::lock_guard lock(mutex);
  received[static_cast<std::size_t>(index)].append(chunk, static_cast<std::size_t>(got));
  return true;
}

bool FaultServer::Impl::ReadRequest(int fd, int index, std::string& buffer, std::string& head) {
  std::size_t end = 0;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadSome(fd, index, buffer)) return false;
  }
  head.assign(buffer, 0, end + 2);
  const std::size_t total = end + 4 + ContentLength(head);
  while (buffer.size() < total) {
    if (!ReadSome(fd, index, buffer)) return false;
  }
  buffer.erase(0, total);
  return true;
}

bool FaultServer::Impl::SendAll(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    if (!WaitFor(fd, POLLOUT)) return false;
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

const FaultAction& FaultServer::Impl::ActionFor(const std::string& target) const {
  static const FaultAction notFound =
      Respond(404, R"({"code":"not_found","detail":"Nothing is scripted for this target."})");
  for (const std::string& key : {target, target.substr(0, target.find('?'))}) {
    if (const auto found = script.find(key); found != script.end()) return found->second;
  }
  return notFound;
}

void FaultServer::Impl::Accept() {
  while (WaitFor(listener, POLLIN)) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    const int index = accepted++;
    std::lock_guard lock(mutex);
    received.emplace_back();
    connections.emplace_back([this, fd, index] {
      Serve(fd, index);
      close(fd);
      std::lock_guard ending(mutex);
      ++ended;
      connectionEnded.notify_all();
    });
  }
}

void FaultServer::Impl::Serve(int fd, int index) {
  if (static_cast<std::size_t>(index) < passThroughPorts.size()) {
    PassThrough(fd, passThroughPorts[static_cast<std::size_t>(index)]);
    return;
  }
  std::string buffer;
  std::string head;
  while (ReadRequest(fd, index, buffer, head)) {
    const std::string target = TargetOf(head);
    {
      std::lock_guard lock(mutex);
      targets.push_back(target);
      heads.push_back(head);
    }
    const FaultAction& action = ActionFor(target);
    // Shut down, not closed: the acceptor still polls it, and the port stays
    // taken, so a later connection is refused rather than reaching a stranger.
    if (action.stopListening) shutdown(listener, SHUT_RDWR);
    bool sent = SendAll(fd, action.bytes);
    if (action.kind == FaultAction::Kind::Answer && sent) continue;
    // Ends when the client hangs up, the server stops or its lifetime is over.
    while (action.kind == FaultAction::Kind::Stream && sent) sent = SendAll(fd, action.filler);
    if (action.kind == FaultAction::Kind::Hang) {
      std::string ignored;
      while (ReadSome(fd, index, ignored)) ignored.clear();
    }
    break;
  }
}

void FaultServer::Impl::PassThrough(int client, int backendPort) const {
  const int backend = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(backendPort);
  if (backend < 0 ||
      connect(backend, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (backend >= 0) close(backend);
    return;
  }
  // from[i] is copied to to[i] until it ends; then to[i] learns of the end.
  const int from[2] = {client, backend};
  const int to[2] = {backend, client};
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd polled[3] = {{open[0] ? from[0] : -1, POLLIN, 0},
                        {open[1] ? from[1] : -1, POLLIN, 0},
                        {wake[0], POLLIN, 0}};
    const int ready = poll(polled, 3, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || polled[2].revents != 0) break;
    bool failed = false;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || polled[i].revents == 0) continue;
      char chunk[16384];
      const ssize_t got = recv(from[i], chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) {
        shutdown(to[i], SHUT_WR);
        open[i] = false;
      } else if (got < 0 ||
                 !SendAll(to[i], std::string_view(chunk, static_cast<std::size_t>(got)))) {
        failed = true;
      }
    }
    if (failed) break;
  }
  close(backend);
}

FaultServer::FaultServer(FaultScript script, std::vector<int> passThroughPorts,
                         std::chrono::seconds lifetime)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->passThroughPorts = std::move(passThroughPorts);
  impl_->lifetime = lifetime;
}

FaultServer::~FaultServer() {
  if (impl_->wake[1] >= 0) {
    const char stop = 's';
    while (write(impl_->wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
  }
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  // The acceptor is gone, so nobody adds a connection any more.
  for (std::thread& connection : impl_->connections) connection.join();
  for (const int fd : {impl_->listener, impl_->wake[0], impl_->wake[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool FaultServer::Start() {
  if (impl_->listener >= 0 || pipe2(impl_->wake, O_CLOEXEC) != 0) return false;
  impl_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (impl_->listener < 0 ||
      bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(impl_->listener, 16) != 0 ||
      getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  impl_->port = ntohs(address.sin_port);
  impl_->deadline = Clock::now() + impl_->lifetime;
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->Accept(); });
  return true;
}

int FaultServer::Port() const { return impl_->port; }

std::string FaultServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

int FaultServer::Connections() const { return impl_->accepted.load(); }

std::vector<std::string> FaultServer::Targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

std::vector<std::string> FaultServer::Heads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->heads;
}

std::vector<std::string> FaultServer::Received() const {
  std::unique_lock lock(impl_->mutex);
  impl_->connectionEnded.wait_for(lock, kEndWait,
                                  [this] { return impl_->ended == impl_->received.size(); });
  return impl_->received;
}

RefusingPort::RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace testsupport
