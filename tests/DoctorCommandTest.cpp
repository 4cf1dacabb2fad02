#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "BuildTexts.h"
#include "DoctorCommand.h"
#include "ExpectedOutput.h"
#include "Os.h"

namespace {

using Quillfen::Cli::DoctorCommand;
using testsupport::Lines;
using Check = DoctorCommand::Check;
using Status = DoctorCommand::CheckStatus;

std::vector<Check> WithStatuses(const std::vector<Status>& statuses) {
  std::vector<Check> results;
  for (Status status : statuses) results.push_back({status, "x", "y", ""});
  return results;
}

TEST(DoctorCommandTest, MarkIsSixCharactersPerStatus) {
  const struct {
    Status status;
    const char* mark;
  } cases[] = {
      {Status::Ok, "[ ok ]"},   {Status::Warn, "[warn]"},           {Status::Fail, "[fail]"},
      {Status::Skip, "[skip]"}, {static_cast<Status>(7), "[ ?? ]"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoctorCommand::Mark(c.status), c.mark);
}

TEST(DoctorCommandTest, PluralAddsSExceptForOne) {
  EXPECT_EQ(DoctorCommand::Plural(0, "check"), "0 checks");
  EXPECT_EQ(DoctorCommand::Plural(1, "check"), "1 check");
  EXPECT_EQ(DoctorCommand::Plural(2, "warning"), "2 warnings");
  EXPECT_EQ(DoctorCommand::Plural(-1, "check"), "-1 checks");
}

TEST(DoctorCommandTest, SummarizeAndExitCodeCountTheStatuses) {
  const struct {
    std::vector<Status> statuses;
    const char* summary;
    int exitCode;
  } cases[] = {
      {{}, "all checks passed", 0},
      {{Status::Ok, Status::Ok}, "all checks passed", 0},
      {{Status::Ok, Status::Warn}, "all checks passed, 1 warning", 0},
      {{Status::Warn, Status::Ok, Status::Warn}, "all checks passed, 2 warnings", 0},
      {{Status::Ok, Status::Fail}, "1 check failed", 1},
      {{Status::Fail, Status::Fail}, "2 checks failed", 1},
      {{Status::Fail, Status::Warn}, "1 check failed, 1 warning", 1},
      {{Status::Skip}, "all checks passed, 1 check skipped", 0},
      {{Status::Fail, Status::Warn, Status::Warn, Status::Skip, Status::Skip},
       "1 check failed, 2 warnings, 2 checks skipped",
       1},
  };
  for (const auto& c : cases) {
    const std::vector<Check> results = WithStatuses(c.statuses);
    EXPECT_EQ(DoctorCommand::Summarize(results), c.summary);
    EXPECT_EQ(DoctorCommand::ExitCode(results), c.exitCode) << c.summary;
  }
}

TEST(DoctorCommandTest, ApiUrlCheckTakesTheSettingOrTheDefault) {
  const std::string fallback = std::string(BuildInfo::kDefaultApiBaseUrl) + "/";
  const std::string hint =
      "Unset VEK_API_URL to fall back to " + std::string(BuildInfo::kDefaultApiBaseUrl) + ".";
  const struct {
    std::optional<std::string> env;
    Status status;
    std::string detail;
    std::string hint;
    std::string base;
  } cases[] = {
      {std::nullopt, Status::Ok, fallback + " [default]", "", fallback},
      {"", Status::Ok, fallback + " [default]", "", fallback},
      {"http://127.0.0.1:8080/api", Status::Ok, "http://127.0.0.1:8080/api [env]", "",
       "http://127.0.0.1:8080/api"},
      {"HTTP://Example.COM", Status::Ok, "http://Example.COM/ [env]", "", "http://Example.COM/"},
      // A host and a port read as a scheme and a path: absolute.
      {"localhost:8080", Status::Ok, "localhost:8080 [env]", "", "localhost:8080"},
      {"api.example.com", Status::Fail, "api.example.com is not an absolute URL  [env]", hint, ""},
      // Used as read: a leading blank is not trimmed away.
      {" http://x", Status::Fail, " http://x is not an absolute URL  [env]", hint, ""},
  };
  for (const auto& c : cases) {
    std::string base;
    const Check check = DoctorCommand::ApiUrlCheck(c.env, base);
    EXPECT_EQ(check.Status, c.status) << c.detail;
    EXPECT_EQ(check.Name, "api url");
    EXPECT_EQ(check.Detail, c.detail);
    EXPECT_EQ(check.Hint, c.hint);
    EXPECT_EQ(base, c.base);
  }
}

TEST(DoctorCommandTest, InstallCheckNamesVersionRuntimeAndPath) {
  const Check check = DoctorCommand::InstallCheck();
  EXPECT_EQ(check.Status, Status::Ok);
  EXPECT_EQ(check.Name, "install");
  EXPECT_EQ(check.Hint, "");
  const std::string path = Os::ExecutablePath().value_or("?");
  EXPECT_EQ(check.Detail, "vek " + std::string(DoctorCommand::Version) + " on " +
                              std::string(BuildInfo::kRuntimeText) + " (" + path + ")");
}

TEST(DoctorCommandTest, UsageTextIsExact) {
  ASSERT_EQ(Os::LineBreak(), "\n");
  EXPECT_EQ(DoctorCommand::UsageText() + "\n", testsupport::DoctorUsageText());
}

TEST(DoctorCommandTest, EmitPrintsAHintOnlyForACheckThatIsNotOk) {
  const struct {
    Check check;
    std::string output;
    bool goesOn;
  } cases[] = {
      {{Status::Ok, "install", "fine", "never shown"}, Lines({"[ ok ] install: fine"}), true},
      {{Status::Warn, "token expiry", "no exp claim", ""},
       Lines({"[warn] token expiry: no exp claim"}),
       true},
      {{Status::Warn, "credential", "odd", "Look."},
       Lines({"[warn] credential: odd", "       hint: Look."}),
       true},
      {{Status::Fail, "api url", "bad", "Fix it."},
       Lines({"[fail] api url: bad", "       hint: Fix it."}),
       false},
      {{Status::Skip, "x", "", ""}, Lines({"[skip] x: "}), true},
  };
  std::vector<Check> results;
  for (const auto& c : cases) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const bool goesOn = DoctorCommand::Emit(results, c.check);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(goesOn, c.goesOn) << c.output;
  }
  ASSERT_EQ(results.size(), std::size(cases));
  EXPECT_EQ(results[3].Name, "api url");
}

TEST(DoctorCommandTest, OptionsOtherThanHelpAreRefused) {
  const std::string usage = DoctorCommand::UsageText() + "\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exitCode;
  } cases[] = {
      {{"-h"}, usage, "", 0},
      {{"--help", "--all"}, usage, "", 0},
      {{"--all"}, "", "The operator lane is its own binary now: vek-ops doctor.\n", 2},
      {{"--operator", "-h"}, "", "The operator lane is its own binary now: vek-ops doctor.\n", 2},
      {{"--HELP"}, usage, "Unknown doctor option: --HELP\n", 2},
      {{""}, usage, "Unknown doctor option: \n", 2},
  };
  for (const auto& c : cases) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int exitCode = DoctorCommand::RunAsync(c.args, {});
    std::fflush(stdout);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, c.exitCode) << c.err;
    EXPECT_EQ(out, c.out) << c.err;
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
