// The doctor's two service checks: an anonymous GET /version and one real
// authenticated call, both timed, plus the texts that describe their answers.
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "DoctorCommand.h"
#include "FixedDecimal.h"
#include "HttpExchange.h"
#include "StrictJson.h"
#include "TextDecoding.h"
#include "Url.h"
#include "Utf16Text.h"

namespace Quillfen::Cli {
namespace {

using Duration = DoctorCommand::Duration;
using CheckStatus = DoctorCommand::CheckStatus;

// Counted in UTF-16 units, not bytes. The mark comes on top, so a cut text can be 161 units long.
constexpr std::size_t kCutLimit = 160;
constexpr std::string_view kCutMark = "\u2026";
constexpr std::string_view kVersionCall = "GET /version";
constexpr std::string_view kRequestsCall = "GET /v1/requests";

// Any HTTP status makes an Answer, a 404 or 500 included; HttpFailure stands for a call that
// brought back no usable response. The checks rely on that split to choose between "returned" and
// "failed" wording.
struct Answer {
  int status = 0;
  std::string body;  // decoded text
  Duration elapsed{};
};

using ProbeResult = std::variant<Answer, HttpFailure>;

// Gives an exception the shape of a failed call, so both checks can print it through their
// `failed` lambda. The kind has to be Transport: with Timeout, NoAnswer would drop the message.
HttpFailure Unexpected(std::string_view what) {
  std::string message = "unexpected error";
  if (!what.empty()) message += ": " + Utf16Text::MakeValidUtf8(what);
  return {HttpFailure::Kind::Transport, std::move(message)};
}

// One timed GET whose body is read as text whatever the status.
ProbeResult Probe(HttpExchange& http, std::string_view target, DoctorCommand::Clock& clock) {
  // The monotonic reading keeps a change of the system time out of the measurement. The second
  // reading comes before the body is decoded, so only the exchange itself is timed.
  const Duration start = clock.Monotonic();
  HttpResult result = http.Get(target);
  const Duration elapsed = clock.Monotonic() - start;
  if (auto* failure = std::get_if<HttpFailure>(&result)) return std::move(*failure);
  const auto& response = std::get<HttpResponse>(result);
  return Answer{response.status, TextDecoding::DecodeBody(response.body, response.contentType),
                elapsed};
}

// The detail of a probe that got no answer. The doctor never cancels, so a
// time-out is always the client's own.
std::string NoAnswer(std::string_view call, const HttpFailure& failure) {
  std::string detail(call);
  // The figure printed is the HttpTimeout constant, "15.00s", not the time measured. It holds only
  // while the exchange is made with that same time-out.
  if (failure.kind == HttpFailure::Kind::Timeout) {
    return detail + " timed out after " + DoctorCommand::Seconds(DoctorCommand::HttpTimeout);
  }
  return detail + " failed: " + failure.message;
}

// Redirects count as no success. HttpClient does not follow them, so a 302 arrives here as it is
// and fails the check.
bool IsSuccess(int status) { return status >= 200 && status <= 299; }

bool IsLineEnding(char16_t unit) {
  return unit == u'\n' || unit == u'\r' || unit == u'\f' || unit == u'\u0085' ||
         unit == u'\u2028' || unit == u'\u2029';
}

}  // namespace

DoctorCommand::Check DoctorCommand::ReachabilityCheckAsync(HttpExchange& http,
                                                           std::stop_token token) {
  return ReachabilityCheckAsync(http, token, RealClock());
}

DoctorCommand::Check DoctorCommand::ReachabilityCheckAsync(HttpExchange& http, std::stop_token,
                                                           Clock& clock) {
  // The base address as the hints show it: without its password.
  const std::string base = Url::RedactPassword(http.BaseAddress());
  // Serves the failure result and both handlers below, so an exception reads like a failed call
  // and carries the same network hint. It holds `base` by reference and must not outlive this
  // call.
  const auto failed = [&base](const HttpFailure& failure) {
    return Check{CheckStatus::Fail, "reachable", NoAnswer(kVersionCall, failure),
                 "Check network egress and VEK_API_URL (" + base + ")."};
  };
  // Whatever goes wrong on the way, an exception included, ends as this
  // check's failure line.
  try {
    ProbeResult result = Probe(http, "/version", clock);
    if (const auto* failure = std::get_if<HttpFailure>(&result)) return failed(*failure);
    const Answer& answer = std::get<Answer>(result);
    const std::string took = " in " + Seconds(answer.elapsed);
    if (IsSuccess(answer.status)) {
      std::string description;
      // A 2xx answer passes even when its body cannot be described; the detail then reads like
      // "responded in 0.12s".
      if (!TryDescribeVersion(answer.body, description)) description = "responded";
      return {CheckStatus::Ok, "reachable", description + took, ""};
    }
    // A status proves that some server answered, so the hint points at the configured URL instead
    // of the network.
    return {CheckStatus::Fail, "reachable",
            std::string(kVersionCall) + " returned " + std::to_string(answer.status) + took,
            "Check VEK_API_URL; " + base + " is answering but not with the API."};
  } catch (const std::exception& e) {
    return failed(Unexpected(e.what()));
  } catch (...) {
    return failed(Unexpected(""));
  }
}

// One of the two members is enough: only a version "1.4" gives "api 1.4", only a name "x" gives "x
// (no version)". On false the description is left empty, and no exception gets out, so a strange
// body cannot turn a 2xx into a failure.
bool DoctorCommand::TryDescribeVersion(std::string_view body, std::string& description) {
  description.clear();
  try {
    const std::optional<JsonValue> document = ParseJsonObject(body);
    if (!document) return false;
    const std::optional<std::string> name = document->StringMember("name");
    const std::optional<std::string> version = document->StringMember("version");
    if (!name && !version) return false;
    description = name.value_or("api") + " " + version.value_or("(no version)");
    return true;
  } catch (...) {
    description.clear();
    return false;
  }
}

std::string DoctorCommand::Seconds(Duration duration) {
  // One tick is 100 ns, so 1,234,567 ticks are 0.1234567 seconds and print as "0.12s".
  const double seconds = static_cast<double>(duration.count()) / 1e7;
  // Fixed two decimals, rounded from the exact binary value, in any locale.
  std::string text = FixedDecimal::Format(seconds, 2).value_or("?");
  // A tiny negative duration rounds to zero but keeps its sign: -0.001 seconds would otherwise
  // show as "-0.00s".
  if (text == "-0.00") text = "0.00";
  return text + "s";
}

DoctorCommand::Check DoctorCommand::AuthenticatedCallCheckAsync(HttpExchange& http,
                                                                std::stop_token token) {
  return AuthenticatedCallCheckAsync(http, token, RealClock());
}

DoctorCommand::Check DoctorCommand::AuthenticatedCallCheckAsync(HttpExchange& http,
                                                                std::stop_token, Clock& clock) {
  // The hint is empty, so a call without an answer prints no hint line here, unlike in the
  // reachability check.
  const auto failed = [](const HttpFailure& failure) {
    return Check{CheckStatus::Fail, "authenticated call", NoAnswer(kRequestsCall, failure), ""};
  };
  try {
    // One item is enough to see whether the credential is accepted. The printed name of the call,
    // kRequestsCall, leaves out the query.
    ProbeResult result = Probe(http, "/v1/requests?limit=1", clock);
    if (const auto* failure = std::get_if<HttpFailure>(&result)) return failed(*failure);
    const Answer& answer = std::get<Answer>(result);
    std::string detail = std::string(kRequestsCall) + " returned " +
                         std::to_string(answer.status) + " in " + Seconds(answer.elapsed);
    // On success the body is not looked at; the status alone decides.
    if (IsSuccess(answer.status)) return {CheckStatus::Ok, "authenticated call", detail, ""};
    detail += " \u2014 " + DescribeProblem(answer.body);
    return {CheckStatus::Fail, "authenticated call", detail, HintForStatus(answer.status)};
  } catch (const std::exception& e) {
    return failed(Unexpected(e.what()));
  } catch (...) {
    return failed(Unexpected(""));
  }
}

// Prefers the problem's own words: title "Forbidden" and detail "missing scope" give "Forbidden:
// missing scope". When neither member yields text, or the body is no JSON object, the start of the
// raw body is shown. Exceptions are left to the caller's handlers.
std::string DoctorCommand::DescribeProblem(std::string_view body) {
  std::string joined;
  {
    const std::optional<JsonValue> document = ParseJsonObject(body);
    if (document) {
      for (const std::string_view member : {"title", "detail"}) {
        const std::optional<std::string> text = document->StringMember(member);
        if (!text || text->empty()) continue;
        // The separator goes only between two texts, so a detail without a title gets no leading
        // colon.
        if (!joined.empty()) joined += ": ";
        joined += *text;
      }
    }
  }
  if (!joined.empty()) return joined;
  return Truncate(body);
}

std::string DoctorCommand::Truncate(std::string_view text) {
  // Flattening comes before counting, so a CR LF pair and trimmed white space do not use up the
  // limit. A text of exactly 160 units stays whole and gets no mark.
  const std::u16string units = Utf16Text::FromUtf8(Flatten(text));
  if (units.size() <= kCutLimit) return Utf16Text::ToUtf8(units);
  // If unit 159, counted from zero, opens a surrogate pair, 159 units are kept and the whole
  // character goes.
  std::size_t keep = kCutLimit;
  // Never keep half of a surrogate pair.
  if (Utf16Text::IsHighSurrogate(units[keep - 1])) --keep;
  return Utf16Text::ToUtf8(std::u16string_view(units).substr(0, keep)) + std::string(kCutMark);
}

// Makes the text fit on one output line. Each line break becomes one space, so "a\r\nb" gives "a
// b", while "a\n\nb" keeps two spaces.
std::string DoctorCommand::Flatten(std::string_view text) {
  const std::u16string units = Utf16Text::FromUtf8(text);
  std::u16string flat;
  flat.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (!IsLineEnding(unit)) {
      flat.push_back(unit);
      continue;
    }
    flat.push_back(u' ');
    // Steps over the LF of a CR LF pair, which would otherwise add a second space.
    if (unit == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') ++i;
  }
  // Trimming runs on the replaced text, so the spaces made from leading and trailing line breaks
  // go too. A text of nothing but white space ends with first equal to last and comes back empty.
  std::size_t first = 0;
  std::size_t last = flat.size();
  while (first < last && Utf16Text::IsWhiteSpace(flat[first])) ++first;
  while (last > first && Utf16Text::IsWhiteSpace(flat[last - 1])) --last;
  return Utf16Text::ToUtf8(std::u16string_view(flat).substr(first, last - first));
}

// An empty result means no hint line, so a status such as 500 is explained by the detail alone.
std::string DoctorCommand::HintForStatus(std::int32_t status) {
  switch (status) {
    case 401:
      return "The credential was rejected. An expired session token and a revoked key look the "
             "same here \u2014 issue a fresh one.";
    case 403:
      return "Authenticated, but not allowed: the credential is missing a scope this endpoint "
             "requires.";
    case 429:
      return "Rate-limited. Retry after the interval in the response, not immediately.";
    default:
      return "";
  }
}

}  // namespace Quillfen::Cli
