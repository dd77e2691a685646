#pragma once
// Keccak-256, the hash Ethereum uses everywhere (the original Keccak padding, not SHA3-256).

#include <cryptopp/keccak.h>

#include <cstdint>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth {

Hash Keccak256(BytesView data);
void Keccak256(BytesView data, uint8_t out[32]);

// Keccak256Hasher hashes input given in pieces, without joining them first (no heap).
// Final resets it for reuse.
class Keccak256Hasher {
 public:
  void Update(BytesView data);
  void Final(uint8_t out[32]);
  Hash Final();

 private:
  CryptoPP::Keccak_256 h_;
};

// The hashes of the empty string and of the RLP empty list, used as sentinels by the trie and state.
extern const Hash kEmptyCodeHash;     // Keccak256("")
extern const Hash kEmptyUncleHash;    // Keccak256(RLP([]))
extern const Hash kEmptyRootHash;     // Keccak256(RLP(""))

}  // namespace eth
