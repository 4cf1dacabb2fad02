#include "Guid.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace {

constexpr int kDraws = 2000;

TEST(GuidTest, ThirtyTwoLowerCaseHexDigitsAndFresh) {
  const std::string first = Guid::NewHex().value_or("");
  const std::string second = Guid::NewHex().value_or("");
  for (const std::string& key : {first, second}) {
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  }
  EXPECT_NE(first, second);
}

TEST(GuidTest, VersionFourWithTheRfc9562Variant) {
  std::set<std::string> keys;
  // The digits seen at each position over all draws.
  std::array<std::set<char>, 32> seen;
  for (int i = 0; i < kDraws; ++i) {
    const std::string key = Guid::NewHex().value_or("");
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key[12], '4') << key;
    EXPECT_NE(std::string("89ab").find(key[16]), std::string::npos) << key;
    keys.insert(key);
    for (std::size_t at = 0; at < key.size(); ++at) seen[at].insert(key[at]);
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kDraws));
  // Every other digit is random: over 2000 draws each of its 16 values shows
  // (the chance that one is missing is below 10^-50), and the variant digit
  // takes all four of its values.
  for (std::size_t at = 0; at < seen.size(); ++at) {
    if (at == 12) continue;
    EXPECT_EQ(seen[at].size(), at == 16 ? 4u : 16u) << "position " << at + 1;
  }
}

}  // namespace
