// What vek prints that follows from its build settings (BuildInfo.h): the
// version, and the usage texts of vek and of vek doctor. The usage texts are
// golden files in tests/data, shared by the unit and the end-to-end tests;
// they name the settings as placeholders, filled in here, so that a build
// with other settings checks the same layout.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "BuildInfo.h"
#include "StandIn.h"

namespace testsupport {

// The file in tests/data with "@VEK_DEFAULT_API_URL@" and
// "@VEK_LIVE_KEY_PREFIX@" replaced by the build's settings. A file that
// cannot be read gives a text saying so, which no output equals.
inline std::string GoldenText(std::string_view fileName) {
  std::ifstream file(standin::TestDataPath(fileName), std::ios::binary);
  if (!file) return "<cannot read tests/data/" + std::string(fileName) + ">";
  std::ostringstream read;
  read << file.rdbuf();
  std::string text = read.str();
  const std::pair<std::string_view, std::string_view> settings[] = {
      {"@VEK_DEFAULT_API_URL@", BuildInfo::kDefaultApiBaseUrl},
      {"@VEK_LIVE_KEY_PREFIX@", BuildInfo::kLiveApiKeyPrefix},
  };
  for (const auto& [placeholder, value] : settings) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

// As printed, with the final line break.
inline std::string UsageText() { return GoldenText("usage.txt"); }
inline std::string DoctorUsageText() { return GoldenText("doctor-usage.txt"); }

// The version as vek prints it: the part before "+", "unknown" for none.
inline std::string VersionString() {
  const std::string_view version = BuildInfo::kInformationalVersion;
  return version.empty() ? "unknown" : std::string(version.substr(0, version.find('+')));
}

}  // namespace testsupport
