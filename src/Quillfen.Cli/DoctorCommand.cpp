/*
 * Runs the doctor's checks in dependency order, printing each one as it is made and keeping it for
 * the summary and the exit code. RunAsync picks between the checks, the usage text and a refusal;
 * RunChecks wraps the chain with banner, summary and exception handling. RunClientLaneAsync goes
 * from install to API URL, reachability, credential and token claims, ending with an authenticated
 * call. StopsChain ends the chain at the first failure it is given. Clock and HTTP exchange come
 * in through Seams, so the same chain can run on substitutes.
 */
#include "DoctorCommand.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "BuildInfo.h"
#include "Console.h"
#include "ExitStatus.h"
#include "HttpClient.h"
#include "Os.h"
#include "Url.h"
#include "Utf16Text.h"

namespace Quillfen::Cli {
namespace {

// "1.4.0+abc" gives "1.4.0". Without a plus, find returns npos and substr keeps the whole text.
constexpr std::string_view CutBeforePlus(std::string_view informational) {
  if (informational.empty()) return "unknown";
  return informational.substr(0, informational.find('+'));
}

constexpr std::string_view kBanner =
    "vek doctor  \u00b7  what `vek inform`, `vek status` and `vek cancel` need";
constexpr std::string_view kStopLine =
    "stopping early: fix the failure above, then run vek doctor again";
constexpr std::string_view kLaneRefusal =
    "The operator lane is its own binary now: vek-ops doctor.";

// Emits the check; on a failure also writes the stop line. True when the
// chain has to end here.
bool StopsChain(std::vector<DoctorCommand::Check>& results, const DoctorCommand::Check& check) {
  // Emit returns true for anything but Fail, so warnings and skipped checks let the chain go on.
  if (DoctorCommand::Emit(results, check)) return false;
  Console::Out(kStopLine);
  return true;
}

int RunChecks(std::stop_token token, const DoctorCommand::Seams& seams) {
  std::vector<DoctorCommand::Check> results;
  Console::Out(kBanner);
  Console::Out("");
  // A failure no check turned into a line still ends with the summary, and
  // never as a clean run: the checks after it did not happen.
  bool brokeOff = false;
  try {
    // The list is filled by reference, so checks recorded before an exception still reach the
    // summary.
    DoctorCommand::RunClientLaneAsync(results, token, seams);
  } catch (const std::exception& e) {
    brokeOff = true;
    // An exception's text may be in any encoding, so it is made valid UTF-8 before it joins the
    // line.
    Console::Error("vek doctor: the checks ended early: " + Utf16Text::MakeValidUtf8(e.what()));
  } catch (...) {
    brokeOff = true;
    Console::Error("vek doctor: the checks ended early");
  }
  Console::Out("");
  Console::Out(DoctorCommand::Summarize(results));
  return brokeOff ? ExitFailure : DoctorCommand::ExitCode(results);
}

// Two time sources: the wall clock is what a token's expiry is compared with, while the steady
// clock suits elapsed times because setting the system time does not move it.
class SystemClock final : public DoctorCommand::Clock {
 public:
  DoctorCommand::Instant UtcNow() override {
    return std::chrono::time_point_cast<DoctorCommand::Duration>(std::chrono::system_clock::now());
  }
  DoctorCommand::Duration Monotonic() override {
    return std::chrono::duration_cast<DoctorCommand::Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

}  // namespace

const std::string_view DoctorCommand::Version = CutBeforePlus(BuildInfo::kInformationalVersion);

// The static object lives until the program ends, so the Seams that refer to it never outlast it.
DoctorCommand::Clock& DoctorCommand::RealClock() {
  static SystemClock clock;
  return clock;
}

// The factory makes a new client on each call, and the caller owns it.
DoctorCommand::Seams DoctorCommand::RealSeams() {
  return {RealClock(),
          [](const std::string& baseAddress,
             std::chrono::milliseconds timeout) -> std::unique_ptr<HttpExchange> {
            return std::make_unique<HttpClient>(baseAddress, timeout);
          }};
}

int DoctorCommand::RunAsync(const std::vector<std::string>& args, std::stop_token token) {
  return RunAsync(args, token, RealSeams());
}

// Despite the name, this blocks until the run is over and returns the exit code. Only the first
// argument is looked at; with none, the checks run.
int DoctorCommand::RunAsync(const std::vector<std::string>& args, std::stop_token token,
                            const Seams& seams) {
  try {
    if (args.empty()) return RunChecks(token, seams);
    const std::string& option = args.front();
    if (option == "-h" || option == "--help") {
      Console::Out(UsageText());
      return ExitSuccess;
    }
    if (option == "--operator" || option == "--all") {
      Console::Error(kLaneRefusal);
      return ExitUsage;
    }
    Console::Error("Unknown doctor option: " + option);
    Console::Out(UsageText());
    return ExitUsage;
  } catch (...) {
    // Only output itself failing gets here; there is nothing left to say.
    return ExitFailure;
  }
}

std::string DoctorCommand::UsageText() {
  // The 20 spaces before the key prefix match the description column: two of indent, 16 for
  // VEK_ACCESS_TOKEN and two more.
  const std::string lines[] = {
      "Quillfen CLI \u2014 diagnostics",
      "Usage:",
      "  vek doctor        What `vek inform`, `vek status` and `vek cancel`",
      "                    need, checked in dependency order",
      "",
      "The chain stops at its first failure, so the last line printed is the",
      "thing to fix. Every resolved setting carries the source it came from",
      "([env] or [default]). It ends on a real authenticated call, because a",
      "credential that parses is not a credential that works.",
      "",
      "Exit code is 0 when no check failed, 1 otherwise. Warnings and skipped",
      "checks do not fail the run.",
      "",
      "Environment:",
      "  VEK_API_URL       API base URL (default: " + std::string(BuildInfo::kDefaultApiBaseUrl) +
          ")",
      "  VEK_ACCESS_TOKEN  Bearer credential: an OAuth access token, or an",
      std::string(20, ' ') + std::string(BuildInfo::kLiveApiKeyPrefix) + " API key",
      "",
      "The operator commands are a separate binary, built from the clone and",
      "never distributed: `vek-ops doctor` walks Azure config, credential,",
      "and a live Cosmos read (ADR 0058).",
  };
  return Console::JoinLines(lines);
}

void DoctorCommand::RunClientLaneAsync(std::vector<Check>& results, std::stop_token token) {
  RunClientLaneAsync(results, token, RealSeams());
}

void DoctorCommand::RunClientLaneAsync(std::vector<Check>& results, std::stop_token token,
                                       const Seams& seams) {
  // InstallCheck reports Ok in every case, so this step prints and records but cannot end the
  // chain.
  if (StopsChain(results, InstallCheck())) return;

  std::string baseAddress;
  // baseAddress is set only when the check succeeds, so the exchange must not be made before this
  // line has passed.
  if (StopsChain(results, ApiUrlCheck(Os::GetEnv("VEK_API_URL"), baseAddress))) return;

  const std::unique_ptr<HttpExchange> http = seams.makeExchange(
      baseAddress, std::chrono::duration_cast<std::chrono::milliseconds>(HttpTimeout));
  // This runs before the Authorization header is set on the exchange, so a network failure is told
  // apart from a credential problem.
  if (StopsChain(results, ReachabilityCheckAsync(*http, token, seams.clock))) return;

  const std::optional<std::string> credential = Os::GetEnv("VEK_ACCESS_TOKEN");
  const CredentialKind kind = ClassifyCredential(credential);
  // CredentialCheck has to fail for Missing: the dereference below relies on the chain having
  // stopped for an absent value.
  if (StopsChain(results, CredentialCheck(kind, credential))) return;
  // Any kind but Missing has a value.
  const std::string& value = *credential;

  JsonValue payload;
  // Only a JWT has claims to check locally. Other kinds go straight to the authenticated call.
  if (kind == CredentialKind::Jwt && TryReadJwtPayload(value, payload)) {
    Emit(results, IssuerCheck(payload));
    const std::optional<Instant> expiry = ReadExpiry(payload);
    const Instant now = seams.clock.UtcNow();
    // An expiry failure ends the run before the token is sent. The issuer and scope results are
    // only recorded.
    if (StopsChain(results, EvaluateExpiry(expiry, now))) return;
    Emit(results, EvaluateScopes(ReadScopes(payload)));
  }

  // A header value cannot hold a line break or NUL: such a credential is
  // never sent, and the call is reported as not made.
  if (!http->SetDefaultHeader("Authorization", "Bearer " + value)) {
    // The hint is empty, so Emit prints just the check line. The recorded Fail still makes the
    // exit code 1.
    Emit(results, {CheckStatus::Fail, "authenticated call",
                   "GET /v1/requests not sent: VEK_ACCESS_TOKEN holds a line break or NUL "
                   "character",
                   ""});
    return;
  }
  // Nothing follows, so the stop line is not needed. A failure here reaches the exit code through
  // results.
  Emit(results, AuthenticatedCallCheckAsync(*http, token, seams.clock));
}

// An executable path that cannot be found shows as "?" and does not fail the check.
DoctorCommand::Check DoctorCommand::InstallCheck() {
  const std::optional<std::string> path = Os::ExecutablePath();
  return {CheckStatus::Ok, "install",
          "vek " + std::string(Version) + " on " + std::string(BuildInfo::kRuntimeText) + " (" +
              path.value_or("?") + ")",
          ""};
}

DoctorCommand::Check DoctorCommand::ApiUrlCheck(const std::optional<std::string>& envValue,
                                                std::string& baseAddress) {
  // An empty value counts as unset; any other is used as it is, untrimmed.
  const bool fromEnv = envValue && !envValue->empty();
  // Unset or "" gives the default URL tagged [default]; " " is taken from the environment and
  // tagged [env].
  const std::string value = fromEnv ? *envValue : std::string(BuildInfo::kDefaultApiBaseUrl);
  const std::string tag = fromEnv ? "env" : "default";

  // A password in the URL is never shown.
  const std::optional<std::string> normal = Url::NormalizeAbsolute(value);
  // baseAddress is left untouched on this path. The rejected value is shown with its source, so
  // the user knows which setting to mend.
  if (!normal) {
    return {CheckStatus::Fail, "api url",
            Url::RedactPassword(value) + " is not an absolute URL  [" + tag + "]",
            "Unset VEK_API_URL to fall back to " + std::string(BuildInfo::kDefaultApiBaseUrl) +
                "."};
  }
  baseAddress = *normal;
  return {CheckStatus::Ok, "api url", Url::RedactPassword(*normal) + " [" + tag + "]", ""};
}

// The check is recorded before it is printed, so it still counts if output throws. The result is
// false only for Fail.
bool DoctorCommand::Emit(std::vector<Check>& results, const Check& check) {
  results.push_back(check);
  Console::Out(Mark(check.Status) + " " + check.Name + ": " + check.Detail);
  if (!check.Hint.empty() && check.Status != CheckStatus::Ok) {
    // Seven spaces put the hint under the check's name: six for the mark and one after it.
    Console::Out("       hint: " + check.Hint);
  }
  return check.Status != CheckStatus::Fail;
}

std::string DoctorCommand::Mark(CheckStatus status) {
  switch (status) {
    case CheckStatus::Ok:
      return "[ ok ]";
    case CheckStatus::Warn:
      return "[warn]";
    case CheckStatus::Fail:
      return "[fail]";
    case CheckStatus::Skip:
      return "[skip]";
  }
  // Reached only by a value outside the four cases. It has the same width as the other marks, so
  // the names stay aligned.
  return "[ ?? ]";
}

// One failure, two warnings and one skipped check give "1 check failed, 2 warnings, 1 check
// skipped". With no failure the text starts "all checks passed", even when warnings follow.
std::string DoctorCommand::Summarize(const std::vector<Check>& results) {
  std::int32_t failed = 0;
  std::int32_t warned = 0;
  std::int32_t skipped = 0;
  for (const Check& check : results) {
    if (check.Status == CheckStatus::Fail) ++failed;
    if (check.Status == CheckStatus::Warn) ++warned;
    if (check.Status == CheckStatus::Skip) ++skipped;
  }
  std::string text = failed > 0 ? Plural(failed, "check") + " failed" : "all checks passed";
  if (warned > 0) text += ", " + Plural(warned, "warning");
  if (skipped > 0) text += ", " + Plural(skipped, "check") + " skipped";
  return text;
}

// Adds a plain "s" for every count but 1, zero included, so it suits only words with a regular
// plural.
std::string DoctorCommand::Plural(std::int32_t count, std::string_view word) {
  std::string text = std::to_string(count) + " " + std::string(word);
  if (count != 1) text += "s";
  return text;
}

// An empty list counts as success, which is why RunChecks overrides this result when the checks
// broke off.
int DoctorCommand::ExitCode(const std::vector<Check>& results) {
  for (const Check& check : results) {
    if (check.Status == CheckStatus::Fail) return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace Quillfen::Cli
