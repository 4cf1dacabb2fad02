// Building the output the tests expect, and making printed output
// comparable with it.
#pragma once

#include <initializer_list>
#include <regex>
#include <string>
#include <string_view>

namespace testsupport {

// Each line followed by a line break, as a program prints them.
inline std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

// Elapsed times vary from run to run: " in 0.02s" becomes " in N.NNs".
inline std::string MaskSeconds(const std::string& text) {
  static const std::regex seconds(" in [0-9]+\\.[0-9][0-9]s");
  return std::regex_replace(text, seconds, " in N.NNs");
}

// The doctor's line after the check that stopped it.
inline constexpr std::string_view kDoctorStopLine =
    "stopping early: fix the failure above, then run vek doctor again";

}  // namespace testsupport
