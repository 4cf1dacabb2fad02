#include "StandIn.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

// Compact output. Invalid UTF-8 in a string is replaced instead of making dump() throw, since ids
// and outcomes from a test may hold any bytes.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json Problem(std::string_view code, std::string_view title, std::string_view detail) {
  return Json{{"code", code}, {"title", title}, {"detail", detail}};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; anything else, a broken escape included, stays.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end stays as it is. In "a%2Fb" the
    // digits give 2 * 16 + 15 = 47, a "/", and i skips past them to the "b".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The segments are views into path and last only as long as its characters. "/v1/requests/req_1"
// gives three segments; a trailing slash adds an empty one, so "/v1/requests/" also gives three.
// An empty path gives none.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 1;  // past the leading "/"
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// The server's end of the connection that carried req, found by its two
// ports among the process's sockets. httplib hands handlers no socket.
int FindConnection(const httplib::Request& req, int serverPort) {
  const int localPort = req.local_port > 0 ? req.local_port : serverPort;
  std::error_code ignored;
  // If the directory cannot be opened, the iterator starts at its end and the function returns -1.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    // Descriptors that are not sockets fail the first call, and the listening socket, which has no
    // peer, fails the second.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    // The direction matters when the client runs in the same process. With server port 8080 and
    // client port 50000, the server's end has local 8080 and peer 50000; the client's own socket
    // has them swapped and must not match.
    if (local.sin_family == AF_INET && ntohs(local.sin_port) == localPort &&
        ntohs(peer.sin_port) == req.remote_port) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

std::string TestDataPath(std::string_view fileName) {
  return std::string(VEK_TEST_DATA_DIR) + "/" + std::string(fileName);
}

bool SameHeaderName(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has. The casts are needed because tolower() is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

CannedAnswer Answer(int status, std::string body, std::string contentType) {
  CannedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.contentType = std::move(contentType);
  return answer;
}

Options TlsOptions(std::string certFile, std::string keyFile) {
  Options options;
  options.tls = true;
  options.certFile = std::move(certFile);
  options.keyFile = std::move(keyFile);
  return options;
}

std::optional<std::string> RecordedRequest::HeaderValue(std::string_view name) const {
  for (const auto& [headerName, value] : headers) {
    if (SameHeaderName(headerName, name)) return value;
  }
  return std::nullopt;
}

// Repeated headers stay separate entries in headers, so a test can detect a duplicate that
// HeaderValue() would hide.
std::size_t RecordedRequest::HeaderCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return SameHeaderName(h.first, name);
  }));
}

// The mutex guards stopping, requests, canned, store and created. The options, server and port are
// set before the listener thread starts and are read without it.
struct StandIn::Impl {
  struct Stored {
    std::string id;
    std::string status;
    std::string recipient;
    // Empty until AnswerRequest() sets it; Document() then adds the "response" member.
    std::optional<std::string> outcome;
  };

  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  // Set once listen_after_bind() has returned, so that loops polling is_running() also end when
  // the accept loop never ran or is already over.
  std::atomic<bool> listenEnded{false};
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  std::map<std::string, CannedAnswer> canned;  // by method, a space, path
  std::vector<Stored> store;                   // in order of creation
  // Counts only requests created over HTTP; AddRequest() brings its own id and leaves this alone.
  int created = 0;

  void Handle(const httplib::Request& req, httplib::Response& res);
  void Play(const RecordedRequest& request, httplib::Response& res);
  std::optional<CannedAnswer> CannedFor(const RecordedRequest& request) const;
  // Waits for delay, or less when the service stops meanwhile.
  void Wait(std::chrono::milliseconds delay);
  // The caller must hold the mutex. The pointer goes into store, so adding an entry may invalidate
  // it.
  Stored* Find(std::string_view id);
  static Json Document(const Stored& stored);
};

namespace {

RecordedRequest Record(const httplib::Request& req) {
  RecordedRequest request;
  request.method = req.method;
  request.target = req.target;
  request.body = req.body;
  request.remotePort = req.remote_port;
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they never came over the wire.
    const bool added = (name == "REMOTE_ADDR" && value == req.remote_addr) ||
                       (name == "REMOTE_PORT" && value == std::to_string(req.remote_port)) ||
                       (name == "LOCAL_ADDR" && value == req.local_addr) ||
                       (name == "LOCAL_PORT" && value == std::to_string(req.local_port));
    // Name and value must both match for a header to be dropped, so a client's own REMOTE_ADDR
    // header with another value is still recorded.
    if (!added) request.headers.emplace_back(name, value);
  }
  return request;
}

void SetJson(httplib::Response& res, int status, const Json& json) {
  res.status = status;
  res.set_content(Dump(json), std::string(kJsonContentType));
}

}  // namespace

// The mutex is released while waiting, so other requests go on. The predicate ignores spurious
// wakeups and returns at once if stopping is already set. A delay of 60 s is cut to the 20 s of
// kMaxDelay.
void StandIn::Impl::Wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex);
  stopping_changed.wait_for(lock, std::min(delay, kMaxDelay), [this] { return stopping; });
}

std::optional<CannedAnswer> StandIn::Impl::CannedFor(const RecordedRequest& request) const {
  // The whole target first; then its path, which only a rule without a
  // query can equal.
  const std::string path = request.target.substr(0, request.target.find('?'));
  std::lock_guard lock(mutex);
  for (const std::string& key :
       {request.method + " " + request.target, request.method + " " + path}) {
    // Returned as a copy, because SetAnswer() may replace the entry while the request is still in
    // its delay.
    if (const auto found = canned.find(key); found != canned.end()) return found->second;
  }
  return std::nullopt;
}

// ordered_json keeps the order of insertion, so an answered request reads
// {"id":"req_1","status":"answered","recipient":"me","response":{"outcome":"yes"}}.
Json StandIn::Impl::Document(const Stored& stored) {
  Json json{{"id", stored.id}, {"status", stored.status}, {"recipient", stored.recipient}};
  if (stored.outcome) json["response"] = Json{{"outcome", *stored.outcome}};
  return json;
}

// When two entries share an id, the earlier one is found.
StandIn::Impl::Stored* StandIn::Impl::Find(std::string_view id) {
  const auto found =
      std::find_if(store.begin(), store.end(), [&](const Stored& s) { return s.id == id; });
  return found == store.end() ? nullptr : &*found;
}

void StandIn::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest request = Record(req);
  {
    // Recorded before any delay or answer, so Requests() already shows a request that is still
    // waiting. The lock must end here: CannedFor(), Wait() and Play() take the same mutex, which
    // is not recursive.
    std::lock_guard lock(mutex);
    requests.push_back(request);
  }
  int status = 0;
  if (const auto answer = CannedFor(request)) {
    Wait(answer->delay);
    if (answer->closeWithoutAnswer) {
      // Shut the socket; httplib's own write of the answer then fails.
      if (const int fd = FindConnection(req, port); fd >= 0) shutdown(fd, SHUT_RDWR);
      // The descriptor was only shut down, not closed, because it still belongs to httplib. The
      // 500 goes out only if no socket was found; status stays 0 either way, which tells onRequest
      // that the connection was closed.
      res.status = 500;
    } else {
      res.status = answer->status;
      res.set_content(answer->body, answer->contentType);
      // This has to follow set_content(), which sets the header even for an empty type.
      if (answer->contentType.empty()) res.headers.erase("Content-Type");
      if (answer->closeAfterAnswer) res.set_header("Connection", "close");
      status = answer->status;
    }
  } else {
    Play(request, res);
    status = res.status;
  }
  // Called without the mutex, so the callback may use Requests(). Several server threads can call
  // it at once, so it must guard its own data. httplib writes the answer after Handle() returns,
  // so a slow callback holds it back.
  if (options.onRequest) options.onRequest(request, status);
}

// The order of the checks decides the status: /version needs no credential, an unknown path gets
// 404 even without one, and only then can a 401 follow.
void StandIn::Impl::Play(const RecordedRequest& request, httplib::Response& res) {
  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  // The test for npos matters: npos + 1 wraps to 0, and a target without "?" would become its own
  // query.
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  // Split before decoding, so an id with an escaped slash, "%2F", stays one segment.
  const std::vector<std::string_view> segments = SplitPath(path);
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";

  if (get && path == "/version") {
    SetJson(res, 200, Json{{"name", "quillfen-standin"}, {"version", "1.0.0"}});
    return;
  }
  const bool underRequests =
      segments.size() >= 2 && segments[0] == "v1" && segments[1] == "requests";
  if (!underRequests) {
    SetJson(res, 404, Problem("not_found", "Not Found", "No such endpoint."));
    return;
  }

  const std::string authorization = request.HeaderValue("Authorization").value_or("");
  constexpr std::string_view kScheme = "Bearer ";
  // "Bearer " has 7 characters, and the value must be longer, so the scheme without a credential
  // is refused. The scheme is compared with its case: "bearer abc" gets 401.
  const bool bearer = authorization.size() > kScheme.size() &&
                      authorization.compare(0, kScheme.size(), kScheme) == 0;
  const std::string credential = bearer ? authorization.substr(kScheme.size()) : "";
  // Without a token in the options, any credential that is not empty passes.
  if (!bearer || (options.token && credential != *options.token)) {
    SetJson(res, 401, Problem("unauthorized", "Unauthorized", "The credential was not accepted."));
    return;
  }

  // Held to the end, so that numbering and storing are one step and the pointer from Find() stays
  // valid while it is used.
  std::lock_guard lock(mutex);
  if (segments.size() == 2 && post) {
    // With exceptions turned off, broken JSON comes back as a discarded value. Valid JSON such as
    // [] or 42 parses but is refused by the object check.
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      SetJson(res, 400,
              Problem("invalid_request", "Bad Request", "The body is not a JSON object."));
      return;
    }
    const auto recipient = body.find("recipient");
    // The counter is raised first, so the first id is req_1. A recipient that is absent or not a
    // string becomes "me".
    Stored stored{
        "req_" + std::to_string(++created), "accepted",
        recipient != body.end() && recipient->is_string() ? recipient->get<std::string>() : "me",
        std::nullopt};
    store.push_back(stored);
    SetJson(res, 201, Document(stored));
    return;
  }
  if (segments.size() == 2 && get) {
    std::size_t limit = store.size();
    // Read only when it comes first in the query; "a=1&limit=2" lists everything.
    if (query.substr(0, 6) == "limit=") {
      std::size_t asked = 0;
      const auto digits = query.substr(6);
      // Parsing stops at the first character that is not a digit, so "2&a=1" gives 2. Text without
      // leading digits leaves the limit at the full size, and 0 gives an empty list.
      if (std::from_chars(digits.data(), digits.data() + digits.size(), asked).ec == std::errc{}) {
        limit = std::min(limit, asked);
      }
    }
    Json items = Json::array();
    // Walks from the back: with req_1 to req_3 stored and a limit of 2, the items are req_3 and
    // req_2.
    for (auto it = store.rbegin(); it != store.rend() && items.size() < limit; ++it) {
      items.push_back(Document(*it));
    }
    SetJson(res, 200, Json{{"items", items}});
    return;
  }
  const bool one = segments.size() == 3 && get;
  const bool cancel = segments.size() == 4 && post && segments[3] == "cancel";
  if (one || cancel) {
    // Stored ids are plain text, so "req%5F1" must be decoded to find req_1.
    Stored* stored = Find(PercentDecode(segments[2]));
    if (stored == nullptr) {
      SetJson(res, 404, Json{{"code", "not_found"}, {"detail", "No request with that id."}});
      return;
    }
    // The current status is not checked: cancelling twice gives 200 both times, and an outcome
    // already set stays in the document.
    if (cancel) stored->status = "cancelled";
    SetJson(res, 200, Document(*stored));
    return;
  }
  // Reached by other methods and deeper paths under /v1/requests, after the credential has passed.
  SetJson(res, 404, Problem("not_found", "Not Found", "No such endpoint."));
}

// Opens nothing yet, so canned answers and stored requests can be set up before Start().
StandIn::StandIn(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

StandIn::~StandIn() {
  {
    // Set under the mutex, so that a thread in Wait() cannot check the flag and then fall asleep
    // past the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_changed.notify_all();
  if (impl_->listener.joinable()) {
    // stop() does nothing before the accept loop runs; one that Start()
    // gave up on is let start first, or the join would wait for ever.
    while (!impl_->server->is_running() && !impl_->listenEnded) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The join must come before the members are destroyed: the listener and the handlers use a raw
    // pointer to Impl, and destroying a joinable std::thread ends the process.
    impl_->server->stop();
    impl_->listener.join();
  }
}

bool StandIn::Start() {
  // One attempt per object: server stays set after a failed start, so a second call returns false
  // as well.
  if (impl_->server) return false;
  std::signal(SIGPIPE, SIG_IGN);
  if (impl_->options.tls) {
    impl_->server = std::make_unique<httplib::SSLServer>(impl_->options.certFile.c_str(),
                                                         impl_->options.keyFile.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) return false;

  // One catch-all handler per method: routing works on the raw target, which
  // httplib's own router sees only decoded.
  const std::string anything = "[\\s\\S]*";
  const httplib::Server::Handler handler = [impl = impl_.get()](const httplib::Request& req,
                                                                httplib::Response& res) {
    impl->Handle(req, res);
  };
  // The pattern [\s\S] also matches line breaks, which "." does not, so a path with a decoded
  // "%0A" still reaches the handler.
  server.Get(anything, handler);
  server.Post(anything, handler);
  server.Put(anything, handler);
  server.Patch(anything, handler);
  server.Delete(anything, handler);
  server.Options(anything, handler);
  // Idle kept-alive connections end soon, so stopping never waits long.
  server.set_keep_alive_timeout(2);
  // Answers go out in several writes; without this, Nagle and the client's
  // delayed ACK add 40 ms to every request after the first on a connection.
  server.set_tcp_nodelay(true);

  // Both branches leave -1 in port when binding fails, which the check below turns into false.
  if (impl_->options.port == 0) {
    impl_->port = server.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = server.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1;
  }
  if (impl_->port <= 0) return false;

  impl_->listener = std::thread([impl = impl_.get()] {
    impl->server->listen_after_bind();
    impl->listenEnded = true;
  });
  // Bound, so connections queue already; waiting for the accept loop keeps
  // stop() from racing its start. A loop that never starts fails Start().
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!server.is_running() && !impl_->listenEnded &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // After a timeout the listener thread may still be running; the destructor takes care of it.
  return server.is_running();
}

// 0 before Start() has bound, -1 when binding failed.
int StandIn::Port() const { return impl_->port; }

std::string StandIn::BaseUrl() const {
  return std::string(impl_->options.tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

// Returns a copy, so the caller can go through it while more requests arrive.
std::vector<RecordedRequest> StandIn::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t StandIn::Connections() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<int> ports;
  for (const RecordedRequest& request : impl_->requests) ports.push_back(request.remotePort);
  // std::unique drops only neighbouring duplicates, hence the sort: ports 50002, 50001, 50002
  // become 50001, 50002, 50002 and count as 2.
  std::sort(ports.begin(), ports.end());
  return static_cast<std::size_t>(std::unique(ports.begin(), ports.end()) - ports.begin());
}

// A second answer for the same method and path replaces the first; a request already being
// answered keeps the copy it has.
void StandIn::SetAnswer(std::string method, std::string path, CannedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->canned[method + " " + path] = std::move(answer);
}

// The id is not checked against those in store. The entry goes to the end, so it is listed as the
// newest.
void StandIn::AddRequest(std::string id, std::string status, std::string recipient) {
  std::lock_guard lock(impl_->mutex);
  impl_->store.push_back({std::move(id), std::move(status), std::move(recipient), std::nullopt});
}

// An earlier status or outcome is overwritten; with an unknown id nothing changes.
bool StandIn::AnswerRequest(std::string_view id, std::string outcome) {
  std::lock_guard lock(impl_->mutex);
  Impl::Stored* stored = impl_->Find(id);
  if (stored == nullptr) return false;
  stored->status = "answered";
  stored->outcome = std::move(outcome);
  return true;
}

}  // namespace standin
