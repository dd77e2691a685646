#pragma once
// Key files in the Web3 Secret Storage format, version 3: the private key encrypted with
// AES-128-CTR under the first half of a key derived from the passphrase (scrypt or PBKDF2), and a
// Keccak-256 MAC over the second half and the ciphertext that tells a wrong passphrase apart.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "ethlib/accounts/errors.h"
#include "ethlib/accounts/kdf.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth::accounts {

// Key is a decrypted key; its private half is wiped when the value is destroyed.
struct Key {
  std::array<uint8_t, 16> id{};  // random UUID (version 4)
  Address address;
  PrivateKey privateKey;

  Key() = default;
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  ~Key();
};

// NewKey wraps a private key with a fresh random id. Errors: "invalid private key".
Result<Key> NewKey(const PrivateKey& privateKey);
// NewRandomKey draws a fresh private key from the system's random source.
Result<Key> NewRandomKey();

// EncryptKey returns the key file text (JSON) for key under passphrase.
Result<std::string> EncryptKey(const Key& key, std::string_view passphrase,
                               const ScryptParams& params);
// DecryptKey opens a key file. A MAC mismatch is kDecrypt (the passphrase is wrong); anything
// malformed or unsupported is kOther. When the file names an address, the decrypted key must
// belong to it.
KsResult<Key> DecryptKey(std::string_view keyJson, std::string_view passphrase);

// KeyFileAddress reads the "address" field of a key file without decrypting it.
Result<Address> KeyFileAddress(std::string_view keyJson);

// KeyFileName: "UTC--<time with '-' for ':'>--<address hex>", the time with nanoseconds,
// trailing zeros removed.
std::string KeyFileName(const Address& address, std::chrono::system_clock::time_point t);

std::string FormatUUID(const std::array<uint8_t, 16>& id);

}  // namespace eth::accounts
