#include "DoctorCommand.h"

#include "BuildInfo.h"
#include "Console.h"

namespace Quillfen::Cli {
namespace {

constexpr std::string_view CutBeforePlus(std::string_view informational) {
  if (informational.empty()) return "unknown";
  return informational.substr(0, informational.find('+'));
}

}  // namespace

const std::string_view DoctorCommand::Version = CutBeforePlus(BuildInfo::kInformationalVersion);

int DoctorCommand::RunAsync(const std::vector<std::string>&, std::stop_token) {
  Console::Error("vek doctor is not built yet.");
  return 1;
}

}  // namespace Quillfen::Cli
