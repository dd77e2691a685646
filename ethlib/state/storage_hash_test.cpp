// Storage slots are chosen by contract code, so the table of a contract's storage must not let
// chosen slots share a bucket.

#include <gtest/gtest.h>

#include <algorithm>

#include "ethlib/state/statedb.h"

namespace eth::state {
namespace {

TEST(StorageHash, ChosenSlotsSpreadOverTheBuckets) {
  Storage storage;
  // Slots (0, 2k, k, 0): under a plain xor of shifted limbs every one of them hashes alike.
  for (uint64_t k = 1; k <= 4000; ++k) storage[uint256(0, 2 * k, k, 0)] = uint256(k);
  size_t most = 0;
  for (size_t b = 0; b < storage.bucket_count(); ++b) most = std::max(most, storage.bucket_size(b));
  EXPECT_LE(most, 16u);
  EXPECT_EQ(storage.size(), 4000u);
}

}  // namespace
}  // namespace eth::state
