// Fixed-point text of a double, without std::to_chars: its floating-point
// formatter brings libm and about 120 KB of tables into the program, which
// every run pays for in loading and memory.
#pragma once

#include <optional>
#include <string>

namespace FixedDecimal {

// `decimals` digits after a "." (0 to 17), rounded from the exact binary
// value with ties to even, in any locale: "0.12" for 0.125, "-0.00" for
// -0.001, "inf" and "nan" for those. None when decimals is out of range or
// no C locale could be made.
std::optional<std::string> Format(double value, int decimals);

}  // namespace FixedDecimal
