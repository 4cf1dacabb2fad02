// The version document's description on arbitrary bodies.
#include <string>

#include "DoctorCommand.h"
#include "FuzzCommon.h"

using Quillfen::Cli::DoctorCommand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(AsText(data, size));
  // The preset text exposes a failed call that leaves its output parameter alone: failure has to
  // clear it, not just return false.
  std::string description = "stale";
  const bool found = DoctorCommand::TryDescribeVersion(body, description);
  if (!found) FUZZ_CHECK(description.empty());
  if (found) FUZZ_CHECK(description.find(' ') != std::string::npos);
  return 0;
}
