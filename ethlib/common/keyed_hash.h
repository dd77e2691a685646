#pragma once
// Hashers for tables whose keys outsiders choose; sip_hash.h says why they are keyed.

#include <cstddef>

#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/sip_hash.h"
#include "ethlib/common/uint256.h"

namespace eth {

// KeyedHasher: the hasher for tables keyed by addresses, hashes or 256-bit words.
struct KeyedHasher {
  template <size_t N>
  size_t operator()(const FixedBytes<N>& f) const noexcept {
    return FixedBytesHasher{}(f);
  }
  size_t operator()(const uint256& v) const noexcept {
    return KeyedHash(reinterpret_cast<const uint8_t*>(v.w), sizeof v.w);
  }
};

}  // namespace eth
