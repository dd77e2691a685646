#pragma once
// secp256k1 as Ethereum uses it: recoverable signatures over 32-byte digests, addresses
// derived from uncompressed public keys.

#include <array>

#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"

namespace eth {

using PrivateKey = FixedBytes<32>;
// Uncompressed public key without the 0x04 prefix: X || Y.
using PublicKey = FixedBytes<64>;
// r || s || v with v in {0, 1} (the recovery id).
using Signature = FixedBytes<65>;

// The group order n and n/2: s above n/2 is malleable and refused under the Homestead rules.
extern const uint256 kSecp256k1N;
extern const uint256 kSecp256k1HalfN;

// Sign produces a canonical (low-s) recoverable signature. Errors: "invalid private key".
Result<Signature> Sign(const Hash& digest, const PrivateKey& key);
// RecoverPublicKey returns the key that made sig over digest.
// Errors: "invalid signature recovery id", "invalid signature", "recovery failed".
Result<PublicKey> RecoverPublicKey(const Hash& digest, const Signature& sig);
// Recover returns the address of the signer.
Result<Address> Recover(const Hash& digest, const Signature& sig);

Result<PublicKey> PublicKeyFromPrivate(const PrivateKey& key);
Address PublicKeyToAddress(const PublicKey& pub);
Result<Address> PrivateKeyToAddress(const PrivateKey& key);
bool IsValidPrivateKey(const PrivateKey& key);
// GeneratePrivateKey draws a fresh key from the system's cryptographic random source.
Result<PrivateKey> GeneratePrivateKey();

// SharedSecret is the x coordinate of key * pub (elliptic-curve Diffie-Hellman).
// Errors: "invalid public key", "invalid private key".
Result<FixedBytes<32>> SharedSecret(const PrivateKey& key, const PublicKey& pub);

// ValidateSignatureValues: v is the recovery id (0 or 1); r and s in [1, n-1]; with homestead,
// s must also be at most n/2.
bool ValidateSignatureValues(uint8_t v, const uint256& r, const uint256& s, bool homestead);

}  // namespace eth
