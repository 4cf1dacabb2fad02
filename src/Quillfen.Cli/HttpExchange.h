// The HTTP exchange as its users see it: a base address, a time-out for a
// whole exchange, default headers, and the three requests vek sends. The
// program talks to the service through HttpClient; tests stand in for it
// without a socket.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct HttpResponse {
  int status = 0;
  std::string body;         // the bytes as received
  std::string contentType;  // the Content-Type header's value, empty when none
};

struct HttpFailure {
  enum class Kind { Timeout, Transport };
  Kind kind = Kind::Transport;
  std::string message;  // libcurl's own message text, or ours for a refusal
};

// A response of any status, or the failure that prevented one.
using HttpResult = std::variant<HttpResponse, HttpFailure>;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpExchange {
 public:
  virtual ~HttpExchange() = default;

  // An absolute URL in normal form.
  virtual const std::string& BaseAddress() const = 0;
  virtual std::chrono::milliseconds Timeout() const = 0;

  // Adds a header sent with every request. Returns false, and adds nothing,
  // when the name or value holds CR, LF or NUL.
  virtual bool SetDefaultHeader(std::string name, std::string value) = 0;

  // target is an absolute path, optionally with a query; it replaces the
  // base address's path, query and fragment. headers go with this request
  // only, after the default ones.
  virtual HttpResult Get(std::string_view target, const HttpHeaders& headers) = 0;
  virtual HttpResult Post(std::string_view target, std::string_view contentType,
                          std::string_view body, const HttpHeaders& headers) = 0;
  // A POST with no content at all: Content-Length 0 and no Content-Type.
  virtual HttpResult PostEmpty(std::string_view target) = 0;

  // The same requests with no headers of their own.
  HttpResult Get(std::string_view target) { return Get(target, {}); }
  HttpResult Post(std::string_view target, std::string_view contentType, std::string_view body) {
    return Post(target, contentType, body, {});
  }
};
