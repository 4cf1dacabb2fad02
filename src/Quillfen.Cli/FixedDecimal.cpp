#include "FixedDecimal.h"

#include <locale.h>

#include <cstddef>
#include <cstdio>

namespace FixedDecimal {
namespace {

// printf takes the decimal point from LC_NUMERIC; this thread uses the C
// locale while the scope lives, whatever setlocale said.
class ClassicNumbers {
 public:
  ClassicNumbers() : classic_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (classic_ != nullptr) previous_ = uselocale(classic_);
  }
  ~ClassicNumbers() {
    if (classic_ == nullptr) return;
    uselocale(previous_);
    freelocale(classic_);
  }
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;

  bool Active() const { return classic_ != nullptr; }

 private:
  locale_t classic_;
  locale_t previous_ = nullptr;
};

}  // namespace

std::optional<std::string> Format(double value, int decimals) {
  if (decimals < 0 || decimals > 17) return std::nullopt;
  const ClassicNumbers classic;
  if (!classic.Active()) return std::nullopt;
  // The largest double has 309 integer digits.
  char buffer[400];
  const int written = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(written));
}

}  // namespace FixedDecimal
