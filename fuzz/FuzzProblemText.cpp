// DescribeProblem, Truncate and Flatten on arbitrary text.
#include <string>

#include "DoctorCommand.h"
#include "FuzzCommon.h"

using Quillfen::Cli::DoctorCommand;

namespace {

// A vertical tab (0x0B) is not in this set, so one inside the flattened text does not trip the
// check.
bool IsLineEnding(char16_t unit) {
  return unit == u'\r' || unit == u'\n' || unit == u'\f' || unit == 0x85 || unit == 0x2028 ||
         unit == 0x2029;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(AsText(data, size));

  const std::u16string flat = Utf16Text::FromUtf8(DoctorCommand::Flatten(text));
  for (char16_t unit : flat) FUZZ_CHECK(!IsLineEnding(unit));
  // front() and back() are undefined on an empty string, which Flatten may return.
  if (!flat.empty()) {
    FUZZ_CHECK(!Utf16Text::IsWhiteSpace(flat.front()));
    FUZZ_CHECK(!Utf16Text::IsWhiteSpace(flat.back()));
  }

  const std::string cut = DoctorCommand::Truncate(text);
  FUZZ_CHECK(Utf16Text::IsValidUtf8(cut));
  // The limit counts units, not bytes: 161 three-byte characters make 483 bytes and still pass.
  FUZZ_CHECK(Utf16Text::Length(cut) <= 161);

  const std::string description = DoctorCommand::DescribeProblem(text);
  // The input is not decoded first, so only valid text obliges the description to be valid.
  if (Utf16Text::IsValidUtf8(text)) FUZZ_CHECK(Utf16Text::IsValidUtf8(description));
  return 0;
}
