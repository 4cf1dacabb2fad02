// The entry of vek: the command-line grammar in its fixed order, the service
// verbs, and the renderers of the service's answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ExitStatus.h"
#include "HttpExchange.h"

class Program {
 public:
  // Runs one command; the result is the process exit code. No exception
  // leaves it.
  static int Main(std::vector<std::string> args);

  // One per run.
  struct RunState {
    std::optional<std::string> channelOption;
    std::unique_ptr<HttpExchange> http;
    bool created = false;

    HttpResult CreateAsync(std::string_view intent, const std::optional<std::string>& recipient,
                           std::string_view prompt);
    std::string RenderRequest(std::string_view body) const;
  };

  // What the command line asks for, decided before the environment is read.
  struct Parsed {
    enum class Kind { Version, Help, Refusal, Doctor, Service };
    Kind kind = Kind::Refusal;
    // Version, Help and Refusal: the one line to write, where, and the exit code.
    std::string text;
    bool toError = false;
    int exitCode = ExitSuccess;
    // Doctor: the arguments after "doctor". Service: the list left once the
    // options are removed.
    std::vector<std::string> args;
    bool jsonOutput = false;
    std::optional<std::string> channelOption;
  };
  static Parsed Parse(std::vector<std::string> args);

  // The service form of the list that Parse left.
  struct Form {
    enum class Kind { Status, Cancel, Create, Invalid };
    Kind kind = Kind::Invalid;
    std::string id;      // Status and Cancel
    std::string intent;  // Create: "notify" or "approveReject"
    std::optional<std::string> recipient;
    std::string prompt;
  };
  static Form MatchForm(const std::vector<std::string>& list);

  static std::string RenderProblem(std::string_view body, std::int32_t status);
  static std::string UsageText();

  // The one line for a call that got no answer. path is the path as sent.
  static std::string DescribeFailure(std::string_view method, std::string_view path,
                                     const HttpFailure& failure, std::chrono::milliseconds timeout);
};
