#pragma once
// The KZG point-evaluation check of blob commitments (the EVM's precompiled contract at address
// 0x0a, from Cancun on), over BLS12-381 with the G2 point [s] of the public KZG setup.

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/uint256.h"

namespace eth::crypto {

inline constexpr uint64_t kPointEvaluationGas = 50000;
inline constexpr uint64_t kFieldElementsPerBlob = 4096;
inline constexpr size_t kPointEvaluationInputSize = 192;
inline constexpr uint8_t kBlobCommitmentVersionKzg = 0x01;
// The order of the BLS12-381 groups: the modulus of blob field elements.
extern const uint256 kBlsModulus;

// The versioned hash of a 48-byte commitment: 0x01 followed by sha256(commitment)[1:].
std::array<uint8_t, 32> KzgToVersionedHash(BytesView commitment);

// Input: versioned hash (32 bytes), z (32), y (32), commitment (48), proof (48), exactly 192
// bytes, z and y big-endian below the modulus. Checks that the commitment matches the hash and
// that the proof shows the committed polynomial takes the value y at z. Output: the number of
// field elements per blob and the modulus, each a 32-byte big-endian word.
// Errors (each a failed call): wrong length, hash mismatch, a field element not below the
// modulus, a malformed point or one outside its subgroup, a proof that does not verify.
Result<Bytes> KzgPointEvaluation(BytesView input);

}  // namespace eth::crypto
