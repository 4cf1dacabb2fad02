// One HTTP client per command, over one libcurl easy handle (so sequential
// requests share one kept-alive connection). Only http and https are spoken.
// Nothing of libcurl or TLS is initialised until the first request.
//
// Answer bodies are bounded: one byte past the limit ends the exchange as a
// transport failure, so a service that never stops sending cannot fill
// memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "BuildInfo.h"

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

class HttpClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{100'000};
  static constexpr std::size_t kDefaultMaxAnswerBytes = BuildInfo::kMaxAnswerBytes;

  // baseAddress is an absolute URL in normal form; the timeout bounds a whole
  // exchange, body included. An answer body of maxAnswerBytes is read; a
  // longer one fails with TooLargeMessage.
  explicit HttpClient(std::string baseAddress,
                      std::chrono::milliseconds timeout = kDefaultTimeout,
                      std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& BaseAddress() const;
  std::chrono::milliseconds Timeout() const;

  // The failure message of an answer body longer than maxAnswerBytes.
  static std::string TooLargeMessage(std::size_t maxAnswerBytes);

  // Adds a header sent with every request. Returns false, and adds nothing,
  // when the name or value holds CR, LF or NUL.
  bool SetDefaultHeader(std::string name, std::string value);

  // target is an absolute path, optionally with a query; it replaces the
  // base address's path, query and fragment.
  HttpResult Get(std::string_view target, const HttpHeaders& headers = {});
  HttpResult Post(std::string_view target, std::string_view contentType,
                  std::string_view body, const HttpHeaders& headers = {});
  // A POST with no content at all: Content-Length 0 and no Content-Type.
  HttpResult PostEmpty(std::string_view target);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
