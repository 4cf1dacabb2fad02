#include "Guid.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GuidTest, ThirtyTwoLowerCaseHexDigitsAndFresh) {
  const std::string first = Guid::NewHex().value_or("");
  const std::string second = Guid::NewHex().value_or("");
  for (const std::string& key : {first, second}) {
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  }
  EXPECT_NE(first, second);
}

}  // namespace
