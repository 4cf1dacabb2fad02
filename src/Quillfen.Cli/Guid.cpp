#include "Guid.h"

#include "Os.h"

namespace Guid {

std::optional<std::string> NewHex() {
  unsigned char bytes[16];
  if (!Os::FillRandom(bytes, sizeof bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (const unsigned char byte : bytes) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

}  // namespace Guid
