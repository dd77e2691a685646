#pragma once
// The key-derivation functions of Web3 Secret Storage: scrypt (written and read) and
// PBKDF2-HMAC-SHA256 (read only).

#include <cstdint>
#include <string_view>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace eth::accounts {

struct ScryptParams {
  uint64_t n = 0;  // CPU/memory cost, a power of two
  uint32_t r = 0;  // block size
  uint32_t p = 0;  // parallelism
};

// The parameters new key files are written with: about 256 MiB and a second of work per unlock.
inline constexpr ScryptParams kStandardScrypt{uint64_t{1} << 18, 8, 1};
// A light setting for machines with little memory and for tests: 4 MiB.
inline constexpr ScryptParams kLightScrypt{uint64_t{1} << 12, 8, 6};

// Scrypt derives out.size() bytes. Errors name the rejected parameter. Key files are outside
// input, so parameters are refused rather than attempted when they would take more than 1 GiB
// of memory (128*r*(n+p) bytes) or more than eight times the standard work (n*r*p > 2^24, or
// r*p > 2^16 whatever n is).
Status Scrypt(std::string_view passphrase, BytesView salt, const ScryptParams& params,
              std::span<uint8_t> out);

// Pbkdf2Sha256 derives out.size() bytes with c rounds of HMAC-SHA256; c is at most 2^21, eight
// times the standard setting.
Status Pbkdf2Sha256(std::string_view passphrase, BytesView salt, uint64_t c,
                    std::span<uint8_t> out);

}  // namespace eth::accounts
