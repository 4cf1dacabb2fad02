#include "Base64Url.h"

#include <cstdint>

namespace Base64Url {

namespace {

// The 6-bit value of a base64url character, or -1 outside the alphabet.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

bool IsSkippedSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Lenient where tokens in the wild differ and strict where data would be lost:
// any run of "=" at the end is padding, whether it is complete ("QQ=="),
// partial ("QQ="), absent or longer than the last group needs ("e30=="), but
// no data may follow it. Bits beyond the last whole byte are dropped without
// being checked.
std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int pending = 0;       // sextets in buffer, 0 to 3
  bool padded = false;   // an "=" has been seen

  for (const char c : text) {
    if (IsSkippedSpace(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    if (padded) return std::nullopt;  // data after padding
    const int sextet = SextetOf(c);
    if (sextet < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(sextet);
    if (++pending == 4) {
      out.push_back(static_cast<char>((buffer >> 16) & 0xFF));
      out.push_back(static_cast<char>((buffer >> 8) & 0xFF));
      out.push_back(static_cast<char>(buffer & 0xFF));
      buffer = 0;
      pending = 0;
    }
  }

  // One leftover sextet holds fewer than eight bits: no byte can come of it.
  if (pending == 1) return std::nullopt;

  if (pending == 2) {
    out.push_back(static_cast<char>((buffer >> 4) & 0xFF));
  } else if (pending == 3) {
    out.push_back(static_cast<char>((buffer >> 10) & 0xFF));
    out.push_back(static_cast<char>((buffer >> 2) & 0xFF));
  }
  return out;
}

}  // namespace Base64Url
