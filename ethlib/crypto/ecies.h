#pragma once
// ECIES over secp256k1 as the Ethereum peer protocol uses it (SEC 1 with two changes: the MAC
// key is the SHA-256 of the second half of the derived key, and the tag covers IV || ciphertext).
// Message: 0x04 || ephemeral public key (64) || IV (16) || AES-128-CTR ciphertext || HMAC-SHA-256 tag (32).

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth {

// Errors: "invalid public key" plus those of GeneratePrivateKey.
Result<Bytes> EciesEncrypt(const PublicKey& recipient, BytesView plaintext);
// Errors: "ecies: message too short", "ecies: invalid ephemeral public key",
// "ecies: invalid message authentication code" (all of kind ErrorKind::kEcies: the message does
// not decrypt), "invalid private key".
Result<Bytes> EciesDecrypt(const PrivateKey& key, BytesView message);

}  // namespace eth
