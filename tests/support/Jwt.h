// Building JWT-shaped credentials in tests, with a base64url encoder written
// independently of the decoder under test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// Unpadded base64url.
inline std::string Base64UrlEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

// header.payload.signature, with an unsigned header.
inline std::string MakeJwt(std::string_view payloadJson, std::string_view signature = "c2ln") {
  return Base64UrlEncode(R"({"alg":"none"})") + "." + Base64UrlEncode(payloadJson) + "." +
         std::string(signature);
}

}  // namespace testsupport
