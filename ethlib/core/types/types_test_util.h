#pragma once
// Small fixtures shared by the tests of this folder.

#include <gtest/gtest.h>

#include <string>

#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth::test_util {

inline PrivateKey KeyOf(uint8_t fill) {
  PrivateKey k;
  k.bytes.fill(fill);
  return k;
}

inline Address AddressOf(uint8_t fill) {
  Address a;
  a.bytes.fill(fill);
  return a;
}

// ExpectOutcome checks a result against a table row: success when error is empty, else that
// exact error text.
template <typename T>
void ExpectOutcome(const Result<T>& got, const std::string& error, const char* name) {
  if (error.empty()) {
    EXPECT_TRUE(got.has_value()) << name << ": " << got.error().message;
  } else {
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().message, error) << name;
  }
}

}  // namespace eth::test_util
