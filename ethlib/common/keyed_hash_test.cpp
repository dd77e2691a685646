#include "ethlib/common/keyed_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>
#include <vector>


namespace eth {
namespace {

// The reference vectors of SipHash-2-4 (key 00 01 .. 0f, message 00 01 .. of the given length).
TEST(KeyedHash, SipHashReferenceVectors) {
  const SipKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  uint8_t msg[64];
  std::iota(msg, msg + 64, uint8_t{0});
  EXPECT_EQ(SipHash24(key, nullptr, 0), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(SipHash24(key, msg, 15), 0xa129ca6149be45e5ull);
  EXPECT_EQ(SipHash24(key, msg, 1), 0x74f839c593dc67fdull);
  EXPECT_EQ(SipHash24(key, msg, 8), 0x93f5f5799a932462ull);
  EXPECT_EQ(SipHash24(key, msg, 63), 0x958a324ceb064572ull);
}

template <class Set>
size_t largestBucket(const Set& set) {
  size_t most = 0;
  for (size_t b = 0; b < set.bucket_count(); ++b) most = std::max(most, set.bucket_size(b));
  return most;
}

// Keys that agree in the bytes a plain hash would read must still spread over the buckets.
TEST(KeyedHash, KeysSharingTheirLastBytesSpread) {
  constexpr int kKeys = 4000;
  std::unordered_set<Address, KeyedHasher> addresses;
  std::unordered_set<Hash, KeyedHasher> hashes;
  std::unordered_set<size_t> addressHashes;
  // Tables that name no hasher get the standard one, which must be keyed as well.
  std::unordered_set<Address> plainAddresses;
  std::unordered_set<Hash> plainHashes;
  for (int i = 0; i < kKeys; ++i) {
    Address a;
    std::fill(a.bytes.begin() + 8, a.bytes.end(), 0xee);
    a[0] = uint8_t(i);
    a[1] = uint8_t(i >> 8);
    addresses.insert(a);
    plainAddresses.insert(a);
    addressHashes.insert(KeyedHasher{}(a));
    Hash h;
    std::fill(h.bytes.begin() + 2, h.bytes.end(), 0x11);
    h[0] = uint8_t(i);
    h[1] = uint8_t(i >> 8);
    hashes.insert(h);
    plainHashes.insert(h);
  }
  EXPECT_EQ(addressHashes.size(), size_t(kKeys));
  EXPECT_LE(largestBucket(addresses), 16u);
  EXPECT_LE(largestBucket(hashes), 16u);
  EXPECT_LE(largestBucket(plainAddresses), 16u);
  EXPECT_LE(largestBucket(plainHashes), 16u);
}

// Every bit of a short key reaches the hash, whatever the key's length (the short-key path reads
// whole words, then a tail).
TEST(KeyedHash, EveryBitOfAShortKeyCounts) {
  for (size_t size : {1u, 7u, 8u, 15u, 16u, 20u, 31u, 32u, 64u, 65u}) {
    std::vector<uint8_t> key(size, 0x5a);
    std::unordered_set<size_t> seen{KeyedHash(key.data(), size)};
    for (size_t bit = 0; bit < size * 8; ++bit) {
      key[bit / 8] ^= uint8_t(1u << (bit % 8));
      seen.insert(KeyedHash(key.data(), size));
      key[bit / 8] ^= uint8_t(1u << (bit % 8));
    }
    EXPECT_EQ(seen.size(), size * 8 + 1) << "key of " << size << " bytes";
  }
}

TEST(KeyedHash, KeyIsFixedForTheProcess) {
  const SipKey& a = ProcessHashKey();
  EXPECT_EQ(&a, &ProcessHashKey());
  EXPECT_NE(a.k0 | a.k1, 0u);
  Address x;
  x[3] = 7;
  EXPECT_EQ(KeyedHasher{}(x), KeyedHasher{}(x));
  EXPECT_NE(KeyedHasher{}(x), KeyedHasher{}(Address()));
}

}  // namespace
}  // namespace eth
