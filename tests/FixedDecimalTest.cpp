#include "FixedDecimal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "TestNames.h"

namespace {

struct FormatCase {
  const char* name;
  double value;
  int decimals;
  std::optional<std::string> text;
};

class FixedDecimalTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FixedDecimalTest, Formats) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FixedDecimal::Format(c.value, c.decimals), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FixedDecimalTest,
    testing::Values(
        // Exact binary ties go to even; the rest round from the stored value,
        // so 0.015 (stored a little below) comes out as 0.01.
        FormatCase{"TieDown", 0.125, 2, "0.12"}, FormatCase{"TieUp", 0.375, 2, "0.38"},
        FormatCase{"StoredAbove", 0.005, 2, "0.01"}, FormatCase{"StoredBelow", 0.015, 2, "0.01"},
        FormatCase{"StoredBelowAgain", 2.675, 2, "2.67"},
        FormatCase{"Integral", 15.0, 2, "15.00"},
        FormatCase{"NegativeZeroKeepsSign", -0.001, 2, "-0.00"},
        FormatCase{"NoDecimals", 20000.0, 0, "20000"},
        FormatCase{"HugeInFull", 1e22, 0, "10000000000000000000000"},
        FormatCase{"PowerOfTwoExactly", 0x1p100, 0, "1267650600228229401496703205376"},
        FormatCase{"Infinity", std::numeric_limits<double>::infinity(), 2, "inf"},
        FormatCase{"NaN", std::nan(""), 2, "nan"},
        FormatCase{"NegativeDecimals", 1.0, -1, std::nullopt},
        FormatCase{"TooManyDecimals", 1.0, 18, std::nullopt}),
    testsupport::CaseName());

TEST(FixedDecimalLimitsTest, LargestDoubleFitsInFull) {
  const std::optional<std::string> text =
      FixedDecimal::Format(-std::numeric_limits<double>::max(), 2);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 1 + 309 + 3u);
  EXPECT_EQ(text->substr(0, 8), "-1797693");
  EXPECT_EQ(text->substr(text->size() - 4), "8.00");
}

TEST(FixedDecimalLocaleTest, PointEvenWhereTheLocaleWritesAComma) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma = name;
      break;
    }
  }
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  const std::optional<std::string> text = FixedDecimal::Format(0.375, 2);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text, "0.38") << comma;
}

}  // namespace
