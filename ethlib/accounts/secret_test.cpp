#include "ethlib/accounts/secret.h"

#include <gtest/gtest.h>

#include <string>

namespace eth::accounts {
namespace {

// Growing past the first buffer and moving must keep the secret whole and leave nothing in the
// moved-from value.
TEST(SecretString, GrowsAndMovesWithoutLosingOrLeavingBytes) {
  for (size_t len : {0u, 1u, 31u, 32u, 33u, 200u}) {
    std::string want;
    SecretString s;
    for (size_t i = 0; i < len; ++i) {
      char c = static_cast<char>('a' + i % 26);
      want.push_back(c);
      s.push_back(c);
    }
    EXPECT_EQ(s.view(), want);
    SecretString copy = s;
    SecretString moved = std::move(s);
    EXPECT_EQ(moved.view(), want);
    EXPECT_EQ(copy.view(), want);
    EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    copy = std::move(moved);
    EXPECT_EQ(copy.view(), want);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
    if (len > 0) {
      copy.pop_back();
      EXPECT_EQ(copy.view(), want.substr(0, len - 1));
    }
  }
}

}  // namespace
}  // namespace eth::accounts
