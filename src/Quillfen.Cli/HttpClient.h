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

#include "BuildInfo.h"
#include "HttpExchange.h"

class HttpClient : public HttpExchange {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{100'000};
  static constexpr std::size_t kDefaultMaxAnswerBytes = BuildInfo::kMaxAnswerBytes;

  // baseAddress is an absolute URL in normal form; the timeout bounds a whole
  // exchange, body included. An answer body of maxAnswerBytes is read; a
  // longer one fails with TooLargeMessage.
  explicit HttpClient(std::string baseAddress,
                      std::chrono::milliseconds timeout = kDefaultTimeout,
                      std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes);
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& BaseAddress() const override;
  std::chrono::milliseconds Timeout() const override;

  // The failure message of an answer body longer than maxAnswerBytes.
  static std::string TooLargeMessage(std::size_t maxAnswerBytes);

  bool SetDefaultHeader(std::string name, std::string value) override;

  using HttpExchange::Get;
  using HttpExchange::Post;
  HttpResult Get(std::string_view target, const HttpHeaders& headers) override;
  HttpResult Post(std::string_view target, std::string_view contentType, std::string_view body,
                  const HttpHeaders& headers) override;
  HttpResult PostEmpty(std::string_view target) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
