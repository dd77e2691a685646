#pragma once
// Keyed hashes for in-memory tables whose keys outsiders choose (addresses, hashes, storage
// slots), under a key drawn once per process from the system's random source. An
// unkeyed hash lets contract code pick keys that all land in one bucket and make block
// execution quadratic; with a secret key nobody can compute such keys in advance.

#include <cstddef>
#include <cstdint>

namespace eth {

struct SipKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

// SipHash24 is SipHash-2-4 of data under key (the 64-bit output of the reference algorithm).
uint64_t SipHash24(const SipKey& key, const uint8_t* data, size_t size) noexcept;

// ProcessHashKey is drawn on first use and fixed for the life of the process.
const SipKey& ProcessHashKey() noexcept;

namespace detail {
// The folded 128-bit product: the mixing step of the short-key hash below.
inline uint64_t foldMul(uint64_t a, uint64_t b) noexcept {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
inline uint64_t loadLE(const uint8_t* p, size_t n) noexcept {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
}  // namespace detail

// KeyedHash is the table hash for keys outsiders choose. Short keys (addresses, hashes, words:
// every fixed-size key in the tables on the hot path) take a multiply-fold hash under the same
// process key, as language runtimes do for their maps: a few multiplications instead of SipHash's
// rounds, still unpredictable without the key. Longer keys take SipHash-2-4.
inline size_t KeyedHash(const uint8_t* data, size_t size) noexcept {
  const SipKey& key = ProcessHashKey();
  if (size > 64) return static_cast<size_t>(SipHash24(key, data, size));
  uint64_t h = key.k0 ^ (uint64_t(size) * 0x9e3779b97f4a7c15ull);
  size_t at = 0;
  for (; at + 16 <= size; at += 16)
    h = detail::foldMul(detail::loadLE(data + at, 8) ^ key.k1, detail::loadLE(data + at + 8, 8) ^ h);
  const size_t rest = size - at;
  const size_t low = rest < 8 ? rest : 8;
  h = detail::foldMul(detail::loadLE(data + at, low) ^ key.k1 ^ 0xa0761d6478bd642full,
                      detail::loadLE(data + at + low, rest - low) ^ h ^ 0xe7037ed1a0b428dbull);
  return static_cast<size_t>(detail::foldMul(h ^ key.k0, 0x8ebc6af09c88c6e3ull ^ key.k1));
}

}  // namespace eth
