// Strict JSON reading and the two answer renderers over arbitrary bodies.
#include <string>

#include "FuzzCommon.h"
#include "Program.h"
#include "StrictJson.h"
#include "TextDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the status and the declared charset.
  const int status = 100 + (data[0] % 5) * 100 + data[1] % 30;
  static constexpr const char* kTypes[] = {"", "application/json; charset=utf-8",
                                           "text/plain; charset=iso-8859-1",
                                           "application/json; charset=utf-16", "text/html"};
  const std::string body =
      TextDecoding::DecodeBody(AsText(data + 2, size - 2), kTypes[data[1] % 5]);
  FUZZ_CHECK(Utf16Text::IsValidUtf8(body));

  (void)ParseJsonObject(body);
  for (bool created : {false, true}) {
    Program::RunState state;
    state.created = created;
    FUZZ_CHECK(Utf16Text::IsValidUtf8(state.RenderRequest(body)));
  }
  FUZZ_CHECK(Utf16Text::IsValidUtf8(Program::RenderProblem(body, status)));
  return 0;
}
