#pragma once

#include <optional>
#include <string>

namespace Guid {

// 128 bits from the operating system's secure random source, as 32 lower-case
// hexadecimal digits. None when the source failed: a predictable idempotency
// key would be worse than no call.
std::optional<std::string> NewHex();

}  // namespace Guid
