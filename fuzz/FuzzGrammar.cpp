// The command-line grammar up to the point where it would read the
// environment and make a call. Arguments are the input split at NUL bytes.
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest = AsText(data, size);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  const Program::Parsed parsed = Program::Parse(args);
  const bool version = !args.empty() && (args[0] == "--version" || args[0] == "-V");
  FUZZ_CHECK((parsed.kind == Program::Parsed::Kind::Version) == version);
  const bool help = !version && (args.empty() || args[0] == "-h" || args[0] == "--help");
  FUZZ_CHECK((parsed.kind == Program::Parsed::Kind::Help) == help);
  if (parsed.kind == Program::Parsed::Kind::Refusal) FUZZ_CHECK(parsed.exitCode == 2);
  if (parsed.kind == Program::Parsed::Kind::Service) {
    // Removing options only ever shortens the list.
    FUZZ_CHECK(parsed.args.size() <= args.size());
    (void)Program::MatchForm(parsed.args);
  }
  return 0;
}
