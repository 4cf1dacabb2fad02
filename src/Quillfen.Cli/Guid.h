#pragma once

#include <optional>
#include <string>

namespace Guid {

// A random (version 4, RFC 9562 variant) GUID as 32 lower-case hexadecimal
// digits: the 13th digit is "4", the 17th one of "8", "9", "a" and "b", and
// the other 122 bits come from the operating system's secure random source.
// None when the source failed: a predictable idempotency key would be worse
// than no call.
std::optional<std::string> NewHex();

}  // namespace Guid
