/*
 * Formats through Os::FormatFixed into a stack buffer, and gives none for decimals out of range, a
 * negative length or a text that does not fit.
 */
#include "FixedDecimal.h"

#include <cstddef>

#include "Os.h"

namespace FixedDecimal {

std::optional<std::string> Format(double value, int decimals) {
  if (decimals < 0 || decimals > 17) return std::nullopt;
  // The largest double has 309 integer digits.
  char buffer[400];
  const int written = Os::FormatFixed(value, decimals, buffer, sizeof buffer);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(written));
}

}  // namespace FixedDecimal
