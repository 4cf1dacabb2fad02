// Runs the built vek, for the end-to-end tests in tests/e2e, whose target
// defines where the built programs are (VEK_BINARY, VEK_STANDIN_BINARY).
//
//   ProcessResult r = RunVek({"status", "req_1"},
//                            {{"VEK_API_URL", service.BaseUrl()},
//                             {"VEK_ACCESS_TOKEN", "secret"}});
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Process.h"

#if !defined(VEK_BINARY) || !defined(VEK_STANDIN_BINARY)
#error "VekBinary.h is for the end-to-end tests, which know where the built programs are"
#endif

namespace testsupport {

inline constexpr const char* kVekBinary = VEK_BINARY;
inline constexpr const char* kStandInBinary = VEK_STANDIN_BINARY;

// vek with exactly this environment: what is not given here is unset.
inline ProcessResult RunVek(const std::vector<std::string>& args, const Environment& environment,
                            std::chrono::milliseconds timeout = kDefaultProcessTimeout) {
  return RunProcess(kVekBinary, args, environment, timeout);
}

}  // namespace testsupport
