// The property the console's filter exists for, checked independently of
// it: shared by the filter's unit test and the answer-path fuzz target.
#pragma once

#include <cstddef>
#include <string_view>

#include "Utf16Text.h"

namespace testsupport {

// What a terminal would take for a control: C0 but TAB, LF and a CR that LF
// follows; DEL; a C1 character in UTF-8; a byte 80 to 9F outside a
// well-formed sequence, which an 8-bit terminal takes for C1.
inline bool HoldsControl(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const bool crLf = byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && !crLf) || byte == 0x7F) return true;
      ++i;
      continue;
    }
    // A sequence is the shortest well-formed run from here.
    std::size_t length = 2;
    while (length <= 4 && !Utf16Text::IsValidUtf8(text.substr(i, length))) ++length;
    if (length > 4) {
      if (byte <= 0x9F) return true;
      ++i;
      continue;
    }
    if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    i += length;
  }
  return false;
}

}  // namespace testsupport
