#pragma once
// The alt_bn128 (BN254) curve precompiles: point addition, scalar multiplication and the
// pairing check, with their inputs and outputs in the Ethereum byte layout.
// Every malformed input (a coordinate not below the field modulus, a point off its curve or
// outside the prime-order subgroup, a pairing input whose length is not a multiple of 192) is
// an error value; none can crash.

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace eth {

// Gas under the Byzantium rules.
inline constexpr uint64_t kBn256AddGas = 500;
inline constexpr uint64_t kBn256ScalarMulGas = 40000;
inline constexpr uint64_t kBn256PairingBaseGas = 100000;
inline constexpr uint64_t kBn256PairingPerPointGas = 80000;

// Input shorter than the layout is padded with zeros; anything after it is ignored.
Result<Bytes> Bn256Add(BytesView input);        // (x1, y1, x2, y2) -> (x, y)
Result<Bytes> Bn256ScalarMul(BytesView input);  // (x, y, k) -> (x, y)
// Pairs of (G1 point, G2 point); 32 bytes of 1 when the product of pairings is one, else 0.
Result<Bytes> Bn256Pairing(BytesView input);

inline uint64_t Bn256PairingGas(size_t inputLen) {
  return kBn256PairingBaseGas + kBn256PairingPerPointGas * (inputLen / 192);
}

}  // namespace eth
