// An HTTP exchange without a socket, for tests of what uses one: answers
// scripted per request target, every request recorded with the headers it
// would have carried.
//
//   testsupport::FakeService service;
//   service.Answer("/version", testsupport::Answered(200, R"({"name":"q"})"));
//   service.Answer("/v1/requests?limit=1", testsupport::TimedOut());
//   testsupport::FakeExchange http(service, "http://127.0.0.1:9/");
//   ... DoctorCommand::ReachabilityCheckAsync(http, {}, clock) ...
//   EXPECT_EQ(service.requests.at(0).target, "/version");
//
// The script and the record live in the FakeService, so they outlast an
// exchange that the code under test makes and destroys itself.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HttpExchange.h"

namespace testsupport {

inline HttpResult Answered(int status, std::string body,
                           std::string contentType = "application/json") {
  return HttpResponse{status, std::move(body), std::move(contentType)};
}
inline HttpResult TimedOut() {
  return HttpFailure{HttpFailure::Kind::Timeout, "Operation timed out after 15000 milliseconds"};
}
inline HttpResult TransportFailure(std::string message) {
  return HttpFailure{HttpFailure::Kind::Transport, std::move(message)};
}

struct FakeRequest {
  std::string method;
  std::string target;
  HttpHeaders headers;  // the default ones, then the request's own
  std::string contentType;
  std::string body;
};

struct FakeService {
  // The whole target as sent; a target not scripted gets a 404.
  std::map<std::string, HttpResult, std::less<>> answers;
  // Runs as each request arrives, before it is answered: time can pass
  // here, or an exception be thrown.
  std::function<void(const FakeRequest&)> onRequest;

  std::vector<FakeRequest> requests;
  // The base address and time-out of each exchange made on this service.
  std::vector<std::pair<std::string, std::chrono::milliseconds>> exchanges;

  void Answer(std::string target, HttpResult result) {
    answers.insert_or_assign(std::move(target), std::move(result));
  }
};

class FakeExchange : public HttpExchange {
 public:
  FakeExchange(FakeService& service, std::string baseAddress,
               std::chrono::milliseconds timeout = std::chrono::seconds(15))
      : service_(service), base_(std::move(baseAddress)), timeout_(timeout) {
    service_.exchanges.emplace_back(base_, timeout_);
  }

  const std::string& BaseAddress() const override { return base_; }
  std::chrono::milliseconds Timeout() const override { return timeout_; }

  bool SetDefaultHeader(std::string name, std::string value) override {
    constexpr std::string_view kUnsendable("\r\n\0", 3);
    if (name.find_first_of(kUnsendable) != std::string::npos ||
        value.find_first_of(kUnsendable) != std::string::npos) {
      return false;
    }
    defaultHeaders_.emplace_back(std::move(name), std::move(value));
    return true;
  }

  using HttpExchange::Get;
  using HttpExchange::Post;
  HttpResult Get(std::string_view target, const HttpHeaders& headers) override {
    return Send("GET", target, headers, "", "");
  }
  HttpResult Post(std::string_view target, std::string_view contentType, std::string_view body,
                  const HttpHeaders& headers) override {
    return Send("POST", target, headers, contentType, body);
  }
  HttpResult PostEmpty(std::string_view target) override {
    return Send("POST", target, {}, "", "");
  }

 private:
  HttpResult Send(std::string_view method, std::string_view target, const HttpHeaders& headers,
                  std::string_view contentType, std::string_view body) {
    FakeRequest request{std::string(method), std::string(target), defaultHeaders_,
                        std::string(contentType), std::string(body)};
    request.headers.insert(request.headers.end(), headers.begin(), headers.end());
    service_.requests.push_back(request);
    if (service_.onRequest) service_.onRequest(request);
    const auto found = service_.answers.find(target);
    if (found == service_.answers.end()) return Answered(404, "", "");
    return found->second;
  }

  FakeService& service_;
  std::string base_;
  std::chrono::milliseconds timeout_;
  HttpHeaders defaultHeaders_;
};

}  // namespace testsupport
