// The entry of vek: the command-line grammar in its fixed order, the service
// verbs, and the renderers of the service's answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpClient.h"

class Program {
 public:
  // Runs one command; the result is the process exit code.
  static int Main(std::vector<std::string> args);

  // One per run.
  struct RunState {
    std::optional<std::string> channelOption;
    std::unique_ptr<HttpClient> http;
    bool created = false;

    HttpResult CreateAsync(std::string_view intent, const std::optional<std::string>& recipient,
                           std::string_view prompt);
    std::string RenderRequest(std::string_view body) const;
  };

  static std::string RenderProblem(std::string_view body, std::int32_t status);
  static std::string UsageText();
};
