#include "Guid.h"

#include "Os.h"

namespace Guid {

std::optional<std::string> NewHex() {
  unsigned char bytes[16];
  if (!Os::FillRandom(bytes, sizeof bytes)) return std::nullopt;
  // A service that checks the key as a UUID wants the version and variant
  // bits of a random one.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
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
