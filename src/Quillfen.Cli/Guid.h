#pragma once

#include <string>

namespace Guid {

// 128 bits from the operating system's secure random source, as 32 lower-case
// hexadecimal digits. Aborts the process if the source fails: a predictable
// idempotency key would be worse than no run.
std::string NewHex();

}  // namespace Guid
