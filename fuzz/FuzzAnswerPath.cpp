// An answer's whole road to the terminal: its bytes decoded by the declared
// content type, read as strict JSON by the verbs' renderers and the doctor's
// descriptions, then passed through the console's filter. Property: what
// would be written holds no control character but TAB, LF and CR LF, and
// valid UTF-8 stays valid.
//
// Input: one byte for the status, the Content-Type up to the first LF, then
// the body.
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "DoctorCommand.h"
#include "FuzzCommon.h"
#include "Program.h"
#include "TerminalControls.h"
#include "TextDecoding.h"

using Quillfen::Cli::DoctorCommand;

using testsupport::HoldsControl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int status = 100 + (data[0] % 5) * 100 + (data[0] / 5) % 30;
  const std::string_view rest = AsText(data + 1, size - 1);
  const std::size_t lineEnd = rest.find('\n');
  const std::string_view contentType =
      lineEnd == std::string_view::npos ? std::string_view() : rest.substr(0, lineEnd);
  const std::string_view bytes =
      lineEnd == std::string_view::npos ? rest : rest.substr(lineEnd + 1);

  const std::string body = TextDecoding::DecodeBody(bytes, contentType);
  std::vector<std::string> texts;
  for (const bool created : {false, true}) {
    Program::RunState state;
    state.created = created;
    texts.push_back(state.RenderRequest(body));
  }
  texts.push_back(Program::RenderProblem(body, status));
  texts.push_back(DoctorCommand::DescribeProblem(body));
  std::string description;
  if (DoctorCommand::TryDescribeVersion(body, description)) texts.push_back(description);
  for (const std::string& text : texts) {
    const std::string shown = Console::TerminalSafe(text);
    FUZZ_CHECK(!HoldsControl(shown));
    FUZZ_CHECK(Utf16Text::IsValidUtf8(shown));
  }
  // The filter takes any bytes, not only decoded text.
  FUZZ_CHECK(!HoldsControl(Console::TerminalSafe(bytes)));
  return 0;
}
