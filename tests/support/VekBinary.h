// Runs the built vek, for the end-to-end tests in tests/e2e, whose target
// defines where the built programs are (VEK_BINARY, VEK_STANDIN_BINARY).
//
//   ProcessResult r = RunVek({"status", "req_1"},
//                            {{"VEK_API_URL", service.BaseUrl()},
//                             {"VEK_ACCESS_TOKEN", "secret"}});
//
// Every run whose environment holds VEK_ACCESS_TOKEN is checked for it: a
// credential printed on either stream fails the test, whatever it tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "Process.h"

#if !defined(VEK_BINARY) || !defined(VEK_STANDIN_BINARY)
#error "VekBinary.h is for the end-to-end tests, which know where the built programs are"
#endif

namespace testsupport {

inline constexpr const char* kVekBinary = VEK_BINARY;
inline constexpr const char* kStandInBinary = VEK_STANDIN_BINARY;

// Credentials shorter than this are not looked for: "x" is in every text.
inline constexpr std::size_t kShortestCheckedCredential = 4;

// Fails the test when vek printed the credential of its environment, whole or
// without the blanks around it. The doctor's masked form never holds either.
inline void ExpectCredentialNotPrinted(const std::vector<std::string>& args,
                                       const Environment& environment,
                                       const ProcessResult& result) {
  const auto found = environment.find("VEK_ACCESS_TOKEN");
  if (found == environment.end()) return;
  const std::string& credential = found->second;
  const std::size_t first = credential.find_first_not_of(" \t\r\n");
  const std::size_t last = credential.find_last_not_of(" \t\r\n");
  const std::string core =
      first == std::string::npos ? "" : credential.substr(first, last - first + 1);
  std::string command = "vek";
  for (const std::string& arg : args) command += " " + arg;
  for (const std::string* secret : {&credential, &core}) {
    if (secret->size() < kShortestCheckedCredential || (secret == &core && core == credential)) {
      continue;
    }
    if (result.out.find(*secret) != std::string::npos) {
      ADD_FAILURE() << command << " printed VEK_ACCESS_TOKEN on standard output";
    }
    if (result.err.find(*secret) != std::string::npos) {
      ADD_FAILURE() << command << " printed VEK_ACCESS_TOKEN on standard error";
    }
  }
}

// vek with exactly this environment: what is not given here is unset.
inline ProcessResult RunVek(const std::vector<std::string>& args, const Environment& environment,
                            std::chrono::milliseconds timeout = kDefaultProcessTimeout) {
  ProcessResult result = RunProcess(kVekBinary, args, environment, timeout);
  ExpectCredentialNotPrinted(args, environment, result);
  return result;
}

}  // namespace testsupport
