// What vek prints that follows from its build settings (BuildInfo.h).
#pragma once

#include <string>
#include <string_view>

#include "BuildInfo.h"

namespace testsupport {

// The version as vek prints it: the part before "+", "unknown" for none.
inline std::string VersionString() {
  const std::string_view version = BuildInfo::kInformationalVersion;
  return version.empty() ? "unknown" : std::string(version.substr(0, version.find('+')));
}

}  // namespace testsupport
