// vek doctor: a fixed chain of checks, in dependency order, that tells why the
// service verbs would not work. Each check yields one Check; the chain prints
// it, records it and decides whether to go on.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ratio>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "HttpExchange.h"
#include "StrictJson.h"

namespace Quillfen::Cli {

class DoctorCommand {
 public:
  enum class CheckStatus : std::int32_t { Ok = 0, Warn = 1, Fail = 2, Skip = 3 };

  enum class CredentialKind : std::int32_t { Missing = 0, ApiKey = 1, Jwt = 2, Unrecognized = 3 };

  // One finding. An empty Hint means no hint line.
  struct Check {
    CheckStatus Status;
    std::string Name;
    std::string Detail;
    std::string Hint;
  };

  // Durations and instants keep 100-nanosecond resolution.
  using Duration = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  using Instant = std::chrono::time_point<std::chrono::system_clock, Duration>;

  // The version string: the build's informational version cut before its
  // first "+", or "unknown" when the build carries none.
  static const std::string_view Version;

  static constexpr Duration ExpiryWarningWindow = std::chrono::minutes(10);
  static constexpr Duration HttpTimeout = std::chrono::seconds(15);
  static constexpr std::array<std::string_view, 2> ScopeClaims = {"scp", "scope"};

  // --- What a run reads of the world ---------------------------------------
  // The clock the doctor reads: the current UTC time for the token expiry,
  // and a monotonic reading that times the probes.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual Instant UtcNow() = 0;
    // Only the difference between two readings means anything.
    virtual Duration Monotonic() = 0;
  };
  // Makes the doctor's HTTP exchange for a base address and a time-out.
  using ExchangeFactory = std::function<std::unique_ptr<HttpExchange>(
      const std::string& baseAddress, std::chrono::milliseconds timeout)>;
  struct Seams {
    Clock& clock;
    ExchangeFactory makeExchange;
  };
  // The system's clocks.
  static Clock& RealClock();
  // The system's clocks and an HttpClient: what the program runs with.
  static Seams RealSeams();

  // --- Command and chain ---------------------------------------------------
  static int RunAsync(const std::vector<std::string>& args, std::stop_token token);
  static int RunAsync(const std::vector<std::string>& args, std::stop_token token,
                      const Seams& seams);
  static void RunClientLaneAsync(std::vector<Check>& results, std::stop_token token);
  static void RunClientLaneAsync(std::vector<Check>& results, std::stop_token token,
                                 const Seams& seams);
  static std::string UsageText();
  static Check InstallCheck();
  // The api url check. envValue is VEK_API_URL as read (none when unset). On
  // Ok, baseAddress receives the URL's normal form.
  static Check ApiUrlCheck(const std::optional<std::string>& envValue, std::string& baseAddress);
  static bool Emit(std::vector<Check>& results, const Check& check);
  static std::string Mark(CheckStatus status);
  static std::string Summarize(const std::vector<Check>& results);
  static std::string Plural(std::int32_t count, std::string_view word);
  static int ExitCode(const std::vector<Check>& results);

  // --- Credential ----------------------------------------------------------
  static CredentialKind ClassifyCredential(const std::optional<std::string>& credential);
  static bool TryReadJwtPayload(std::string_view credential, JsonValue& payload);
  static std::string Redact(std::string_view credential);
  static Check CredentialCheck(CredentialKind kind, const std::optional<std::string>& credential);

  // --- Token claims --------------------------------------------------------
  static Check IssuerCheck(const JsonValue& payload);
  static std::vector<std::string> ReadAudience(const JsonValue& payload);
  static std::vector<std::string> ReadStringOrArray(const JsonValue& value);
  static std::optional<Instant> ReadExpiry(const JsonValue& payload);
  static Check EvaluateExpiry(std::optional<Instant> expiry, Instant now);
  static std::vector<std::string> ReadScopes(const JsonValue& payload);
  static Check EvaluateScopes(const std::vector<std::string>& scopes);
  static std::string Humanize(Duration duration);
  static std::string Whole(double value);

  // --- Service probes ------------------------------------------------------
  static Check ReachabilityCheckAsync(HttpExchange& http, std::stop_token token);
  static Check ReachabilityCheckAsync(HttpExchange& http, std::stop_token token, Clock& clock);
  static bool TryDescribeVersion(std::string_view body, std::string& description);
  static std::string Seconds(Duration duration);
  static Check AuthenticatedCallCheckAsync(HttpExchange& http, std::stop_token token);
  static Check AuthenticatedCallCheckAsync(HttpExchange& http, std::stop_token token,
                                           Clock& clock);
  static std::string DescribeProblem(std::string_view body);
  static std::string Truncate(std::string_view text);
  static std::string Flatten(std::string_view text);
  static std::string HintForStatus(std::int32_t status);
};

}  // namespace Quillfen::Cli
