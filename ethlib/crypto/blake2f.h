#pragma once
// The BLAKE2b compression function F with a caller-chosen number of rounds (the EVM's
// precompiled contract at address 9, from Istanbul on).

#include <cstdint>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace eth::crypto {

inline constexpr size_t kBlake2FInputSize = 213;
inline constexpr size_t kBlake2FOutputSize = 64;

// F on the state h with message block m, offset counters t and final flag f (RFC 7693, 3.2),
// running `rounds` rounds; the message schedule repeats every ten rounds.
void Blake2bCompress(uint32_t rounds, uint64_t h[8], const uint64_t m[16], const uint64_t t[2], bool f);

// Input: rounds (4 bytes, big-endian), h (8 words), m (16 words), t0, t1 (one word each, all
// words 64-bit little-endian), f (one byte, 0 or 1): exactly 213 bytes. Output: the new h,
// 64 bytes little-endian.
// Errors: "input length for BLAKE2 F precompile should be exactly 213 bytes",
// "incorrect final block indicator flag".
Result<Bytes> Blake2F(BytesView input);

// One gas per round; an input of the wrong length costs nothing before it fails.
uint64_t Blake2FGas(BytesView input);

}  // namespace eth::crypto
