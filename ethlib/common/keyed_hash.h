#pragma once
// A keyed hash for in-memory tables whose keys outsiders choose (addresses, hashes, storage
// slots): SipHash-2-4 under a key drawn once per process from the system's random source. An
// unkeyed hash lets contract code pick keys that all land in one bucket and make block
// execution quadratic; with a secret key nobody can compute such keys in advance.

#include <cstddef>
#include <cstdint>

#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"

namespace eth {

struct SipKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

// SipHash24 is SipHash-2-4 of data under key (the 64-bit output of the reference algorithm).
uint64_t SipHash24(const SipKey& key, const uint8_t* data, size_t size) noexcept;

// ProcessHashKey is drawn on first use and fixed for the life of the process.
const SipKey& ProcessHashKey() noexcept;

inline size_t KeyedHash(const uint8_t* data, size_t size) noexcept {
  return static_cast<size_t>(SipHash24(ProcessHashKey(), data, size));
}

// KeyedHasher: the hasher for tables keyed by addresses, hashes or 256-bit words.
struct KeyedHasher {
  template <size_t N>
  size_t operator()(const FixedBytes<N>& f) const noexcept {
    return KeyedHash(f.bytes.data(), N);
  }
  size_t operator()(const uint256& v) const noexcept {
    return KeyedHash(reinterpret_cast<const uint8_t*>(v.w), sizeof v.w);
  }
};

}  // namespace eth
