#include "HttpClient.h"

#include <curl/curl.h>

#include <initializer_list>
#include <mutex>
#include <optional>

#include "Os.h"
#include "Url.h"

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// A header line can be sent as it is: no CR, LF or NUL.
bool IsValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpFailure Refusal(std::string message) {
  return HttpFailure{HttpFailure::Kind::Transport, std::move(message)};
}

bool Append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// "Name:" alone would tell curl to drop the header; "Name;" sends it empty.
std::string HeaderLine(const std::string& name, const std::string& value) {
  if (value.find_first_not_of(" \t") == std::string::npos) return name + ";";
  return name + ": " + value;
}

// Collects the body up to the limit. A declared length above the limit never
// gets here (CURLOPT_MAXFILESIZE_LARGE); this catches the bodies whose length
// is known only at their end: chunked, or ended by the connection's close.
struct BodySink {
  CURL* easy = nullptr;
  std::size_t limit = 0;
  std::string body;
  bool tooLarge = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto& sink = *static_cast<BodySink*>(target);
  const std::size_t length = size * count;
  if (length > sink.limit - sink.body.size()) {
    sink.tooLarge = true;
    return 0;  // curl then ends the transfer with a write error
  }
  try {
    if (sink.body.empty()) {
      // A declared length is at most the limit here: one allocation, no
      // doubling.
      curl_off_t declared = -1;
      if (curl_easy_getinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) ==
              CURLE_OK &&
          declared > 0 && static_cast<std::size_t>(declared) <= sink.limit) {
        sink.body.reserve(static_cast<std::size_t>(declared));
      }
    }
    sink.body.append(data, length);
    return length;
  } catch (...) {
    return 0;
  }
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Trust store choice, as OpenSSL-based clients read the environment. Without
// either variable the hashed directory alone is used: OpenSSL then loads only
// the issuer it needs instead of parsing the whole bundle per connection.
CURLcode SetTrustStore(CURL* easy) {
  const auto file = Os::GetEnv("SSL_CERT_FILE");
  auto directory = Os::GetEnv("SSL_CERT_DIR");
  const bool hasFile = file && !file->empty();
  if (directory && directory->empty()) directory.reset();
  CURLcode rc = CURLE_OK;
  if (hasFile) rc = curl_easy_setopt(easy, CURLOPT_CAINFO, file->c_str());
  if (rc != CURLE_OK) return rc;
  if (directory) return curl_easy_setopt(easy, CURLOPT_CAPATH, directory->c_str());
  const std::string fallback = Os::DefaultCaDirectory();
  if (fallback.empty()) return CURLE_OK;  // libcurl's own defaults
  if (!hasFile) rc = curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  if (rc != CURLE_OK) return rc;
  return curl_easy_setopt(easy, CURLOPT_CAPATH, fallback.c_str());
}

}  // namespace

struct HttpClient::Impl {
  std::string base;
  std::chrono::milliseconds timeout;
  std::size_t maxAnswerBytes = 0;
  HttpHeaders defaults;
  std::unique_ptr<CURL, EasyDeleter> easy;  // made by the first request
  char errors[CURL_ERROR_SIZE] = {};

  enum class Method { Get, Post, PostEmpty };
  HttpResult Send(Method method, std::string_view target, std::string_view contentType,
                  std::string_view body, const HttpHeaders& headers);
};

HttpResult HttpClient::Impl::Send(Method method, std::string_view target,
                                  std::string_view contentType, std::string_view body,
                                  const HttpHeaders& headers) {
  // Refusals that never reach libcurl. The messages leave out the base
  // address: it may carry credentials.
  const auto url = Url::ResolvePath(base, target);
  if (!url) {
    const std::string scheme = Url::SchemeOf(base);
    if (!scheme.empty() && scheme != "http" && scheme != "https") {
      return Refusal("unsupported URL scheme \"" + scheme + "\": only http and https are spoken");
    }
    if (!Url::IsHttpUrl(base)) {
      return Refusal("the base address is no absolute http or https URL");
    }
    return Refusal("the request target does not resolve against the base address");
  }
  // Only the headers given here authorize a call: curl would turn user
  // information in the URL into Basic authorization.
  const auto sent = Url::WithoutUserInfo(*url);
  if (!sent) return Refusal("the base address is no absolute http or https URL");
  for (const auto& [name, value] : headers) {
    if (!IsValidHeaderValue(name) || !IsValidHeaderValue(value)) {
      return Refusal("header value holds a line break or NUL character");
    }
  }
  if (!IsValidHeaderValue(contentType)) {
    return Refusal("header value holds a line break or NUL character");
  }

  HeaderList list;
  bool listed = true;
  for (const HttpHeaders* group : {static_cast<const HttpHeaders*>(&defaults), &headers}) {
    for (const auto& [name, value] : *group) {
      listed = listed && Append(list, HeaderLine(name, value));
    }
  }
  if (method == Method::Post) {
    listed = listed && Append(list, "Content-Type: " + std::string(contentType));
  } else if (method == Method::PostEmpty) {
    listed = listed && Append(list, "Content-Type:");
  }
  // Drop curl's own Accept, and never wait for a 100 Continue.
  listed = listed && Append(list, "Accept:") && Append(list, "Expect:");
  if (!listed) return Refusal(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  if (!GlobalInit()) return Refusal(curl_easy_strerror(CURLE_FAILED_INIT));
  if (!easy) {
    easy.reset(curl_easy_init());
    if (!easy) return Refusal(curl_easy_strerror(CURLE_FAILED_INIT));
  }
  CURL* h = easy.get();
  // Reset keeps the connection but clears sticky options such as the method.
  curl_easy_reset(h);
  errors[0] = '\0';
  BodySink sink;
  sink.easy = h;
  sink.limit = maxAnswerBytes;
  // POSTFIELDS is not copied and must not be NULL: curl would read stdin.
  const std::string_view content = method == Method::Post ? body : std::string_view();
  const char* contentBytes = content.empty() ? "" : content.data();

  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, sent->c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_ERRORBUFFER, errors);
  set(CURLOPT_WRITEFUNCTION, &WriteBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxAnswerBytes));
  set(CURLOPT_HTTPHEADER, list.get());
  if (method == Method::Get) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
    set(CURLOPT_POSTFIELDS, contentBytes);
  }
  if (rc == CURLE_OK) rc = SetTrustStore(h);
  if (rc == CURLE_OK) rc = curl_easy_perform(h);

  if (rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && sink.tooLarge)) {
    return Refusal(TooLargeMessage(maxAnswerBytes));
  }
  if (rc != CURLE_OK) {
    // A partial body (CURLE_PARTIAL_FILE) is dropped with the rest.
    std::string message = TrimEnd(errors);
    if (message.empty()) message = TrimEnd(curl_easy_strerror(rc));
    // curl quotes a proxy variable as it was set, password and all.
    message = Url::RedactPassword(message);
    const auto kind = rc == CURLE_OPERATION_TIMEDOUT ? HttpFailure::Kind::Timeout
                                                     : HttpFailure::Kind::Transport;
    return HttpFailure{kind, std::move(message)};
  }
  HttpResponse response;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    response.contentType = type;
  }
  response.body = std::move(sink.body);
  return response;
}

HttpClient::HttpClient(std::string baseAddress, std::chrono::milliseconds timeout,
                       std::size_t maxAnswerBytes)
    : impl_(std::make_unique<Impl>()) {
  impl_->base = std::move(baseAddress);
  impl_->timeout = timeout;
  impl_->maxAnswerBytes = maxAnswerBytes;
}

HttpClient::~HttpClient() = default;

const std::string& HttpClient::BaseAddress() const { return impl_->base; }

std::chrono::milliseconds HttpClient::Timeout() const { return impl_->timeout; }

std::string HttpClient::TooLargeMessage(std::size_t maxAnswerBytes) {
  return "the answer is larger than " + std::to_string(maxAnswerBytes) + " bytes";
}

bool HttpClient::SetDefaultHeader(std::string name, std::string value) {
  if (!IsValidHeaderValue(name) || !IsValidHeaderValue(value)) return false;
  impl_->defaults.emplace_back(std::move(name), std::move(value));
  return true;
}

HttpResult HttpClient::Get(std::string_view target, const HttpHeaders& headers) {
  return impl_->Send(Impl::Method::Get, target, {}, {}, headers);
}

HttpResult HttpClient::Post(std::string_view target, std::string_view contentType,
                            std::string_view body, const HttpHeaders& headers) {
  return impl_->Send(Impl::Method::Post, target, contentType, body, headers);
}

HttpResult HttpClient::PostEmpty(std::string_view target) {
  return impl_->Send(Impl::Method::PostEmpty, target, {}, {}, {});
}
