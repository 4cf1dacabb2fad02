// The token checks for a JWT credential: what the payload says about itself
// (issuer, audience, subject), whether it has expired, and its scopes. Claims
// are taken as written; the authenticated call settles what the service thinks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "DoctorCommand.h"
#include "FixedDecimal.h"

namespace Quillfen::Cli {

namespace {

// These count the 100-nanosecond ticks of DoctorCommand::Duration and must change together with
// its ratio.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr std::int64_t kTicksPerDay = 24 * kTicksPerHour;

// Unix seconds of 0001-01-01 00:00:00Z and 9999-12-31 23:59:59Z: outside
// them an expiry has no four-digit year, so it reads as no expiry at all.
constexpr std::int64_t kEarliestExpirySeconds = -62135596800;
constexpr std::int64_t kLatestExpirySeconds = 253402300799;

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Decimal digits, zero-padded to width; no locale is involved.
std::string Padded(std::int64_t value, int width) {
  // The sign is not counted in the width: -5 at width 2 gives "-05".
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return value < 0 ? "-" + digits : digits;
}

// "YYYY-MM-DD HH:MM:SSZ" in UTC.
std::string SortableUtc(DoctorCommand::Instant instant) {
  using namespace std::chrono;
  // Floor, not truncation, keeps instants before 1970 right: one second before the epoch falls on
  // day -1 with 86399 seconds of that day, which prints as "1969-12-31 23:59:59Z".
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const auto secondsOfDay = floor<seconds>(instant - day).count();
  return Padded(static_cast<int>(date.year()), 4) + "-" +
         Padded(static_cast<unsigned>(date.month()), 2) + "-" +
         Padded(static_cast<unsigned>(date.day()), 2) + " " + Padded(secondsOfDay / 3600, 2) +
         ":" + Padded(secondsOfDay / 60 % 60, 2) + ":" + Padded(secondsOfDay % 60, 2) + "Z";
}

}  // namespace

// Only reports, so the status is Ok whatever the claims say. A payload with none of them reads
// "iss=(no iss)  aud=(none)".
DoctorCommand::Check DoctorCommand::IssuerCheck(const JsonValue& payload) {
  const std::string issuer = payload.StringMember("iss").value_or("(no iss)");
  std::string audience = Join(ReadAudience(payload), ", ");
  // Covers a missing claim as well as an empty audience string, since both join to nothing.
  if (audience.empty()) audience = "(none)";
  std::string detail = "iss=" + issuer + "  aud=" + audience;
  const std::optional<std::string> subject = payload.StringMember("sub");
  if (subject && !subject->empty()) detail += "  sub=" + *subject;
  return {CheckStatus::Ok, "token claims", detail, ""};
}

std::vector<std::string> DoctorCommand::ReadAudience(const JsonValue& payload) {
  const std::optional<JsonValue> audience = payload.Member("aud");
  if (!audience) return {};
  return ReadStringOrArray(*audience);
}

// A lone string comes back as it is, even when empty. In an array, empty strings and elements that
// are no strings are dropped, and the order of the rest is kept.
std::vector<std::string> DoctorCommand::ReadStringOrArray(const JsonValue& value) {
  if (const std::optional<std::string> text = value.AsString()) return {*text};
  std::vector<std::string> out;
  for (const JsonValue& element : value.Elements()) {
    const std::optional<std::string> text = element.AsString();
    if (text && !text->empty()) out.push_back(*text);
  }
  return out;
}

std::optional<DoctorCommand::Instant> DoctorCommand::ReadExpiry(const JsonValue& payload) {
  const std::optional<JsonValue> exp = payload.Member("exp");
  if (!exp) return std::nullopt;
  // A value that does not read as a 64-bit integer gives no expiry, just like a missing claim, and
  // EvaluateExpiry then warns instead of failing.
  const std::optional<std::int64_t> seconds = exp->AsInt64();
  if (!seconds || *seconds < kEarliestExpirySeconds || *seconds > kLatestExpirySeconds) {
    return std::nullopt;
  }
  // The range check must come first: the latest allowed second times 10,000,000 is about 2.5e18,
  // which still fits in 64 bits, whereas an unchecked claim could overflow.
  return Instant(Duration(*seconds * kTicksPerSecond));
}

DoctorCommand::Check DoctorCommand::EvaluateExpiry(std::optional<Instant> expiry, Instant now) {
  if (!expiry) return {CheckStatus::Warn, "token expiry", "no exp claim", ""};
  const Duration left = *expiry - now;
  const std::string when = " (" + SortableUtc(*expiry) + ")";
  // The moment of expiry itself counts as expired. The span is negated because Humanize expects
  // one that is not negative.
  if (left <= Duration::zero()) {
    return {CheckStatus::Fail, "token expiry", "expired " + Humanize(-left) + " ago" + when,
            "Issue a fresh token into VEK_ACCESS_TOKEN."};
  }
  // The window's end is exclusive: exactly ten minutes left is Ok and reads "valid for 10m", one
  // tick less warns with "expires in 9m".
  if (left < ExpiryWarningWindow) {
    return {CheckStatus::Warn, "token expiry", "expires in " + Humanize(left) + when,
            "Long-running commands will fail part-way through; refresh it first."};
  }
  return {CheckStatus::Ok, "token expiry", "valid for " + Humanize(left) + when, ""};
}

// Merges both claims, scp before scope, and keeps the first occurrence of each scope: scp "a b"
// with scope "b c" gives a, b, c. Array elements are split at spaces too.
std::vector<std::string> DoctorCommand::ReadScopes(const JsonValue& payload) {
  std::vector<std::string> scopes;
  for (const std::string_view claim : ScopeClaims) {
    const std::optional<JsonValue> value = payload.Member(claim);
    if (!value) continue;
    for (const std::string& text : ReadStringOrArray(*value)) {
      // Only U+0020 separates; a tab stays inside a scope.
      std::size_t start = 0;
      // The last piece sets start to size + 1, which ends the loop. After a trailing space start
      // equals size, and one more pass finds an empty piece.
      while (start <= text.size()) {
        std::size_t space = text.find(' ', start);
        if (space == std::string::npos) space = text.size();
        // Drops the empty pieces that leading, trailing or doubled spaces leave.
        if (space > start) {
          std::string scope = text.substr(start, space - start);
          if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) {
            scopes.push_back(std::move(scope));
          }
        }
        start = space + 1;
      }
    }
  }
  return scopes;
}

// Warns at worst, never fails, because the claims do not decide what the service allows.
DoctorCommand::Check DoctorCommand::EvaluateScopes(const std::vector<std::string>& scopes) {
  if (scopes.empty()) {
    return {CheckStatus::Warn, "token scopes",
            "no scp/scope claim \u2014 the call below settles it", ""};
  }
  const std::string joined = Join(scopes, " ");
  // Compares whole scopes, so "requests.readonly" does not pass for "requests.read".
  const auto has = [&](std::string_view scope) {
    return std::find(scopes.begin(), scopes.end(), scope) != scopes.end();
  };
  // Either scope alone is enough for Ok; a token with just requests.write gets the warning below.
  if (has("access") || has("requests.read")) {
    return {CheckStatus::Ok, "token scopes", joined, ""};
  }
  return {CheckStatus::Warn, "token scopes", joined + " \u2014 no requests.read",
          "`vek status` and `vek cancel` need requests.read; `vek inform` needs "
          "requests.write. Issue a credential carrying them."};
}

// The whole counts come from integer ticks: a double quotient can round up
// across a unit boundary (20000 days less 100 ns divides to exactly 20000.0).
std::string DoctorCommand::Humanize(Duration duration) {
  // Shows at most two units and cuts the rest instead of rounding: 90,061 seconds give "1d 1h",
  // and 3,599 seconds give "59m".
  const std::int64_t ticks = duration.count();
  if (ticks >= kTicksPerDay) {
    return Whole(static_cast<double>(ticks / kTicksPerDay)) + "d " +
           std::to_string(ticks % kTicksPerDay / kTicksPerHour) + "h";
  }
  if (ticks >= kTicksPerHour) {
    return Whole(static_cast<double>(ticks / kTicksPerHour)) + "h " +
           std::to_string(ticks % kTicksPerHour / kTicksPerMinute) + "m";
  }
  if (ticks >= kTicksPerMinute) return Whole(static_cast<double>(ticks / kTicksPerMinute)) + "m";
  return Whole(static_cast<double>(ticks / kTicksPerSecond)) + "s";
}

// The counts Humanize passes are far below 2^53, so the double holds them exactly.
std::string DoctorCommand::Whole(double value) {
  // Adding zero turns floor(-0.0) into +0.0, so no "-0" appears. Fixed
  // notation with no decimals writes every finite double in full.
  const double floored = std::floor(value) + 0.0;
  return FixedDecimal::Format(floored, 0).value_or("");
}

}  // namespace Quillfen::Cli
