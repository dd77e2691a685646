/*
 * Implements the BLAKE2b compression function and the precompile wrapper around it. Blake2F checks
 * the length and flag, unpacks the fixed 213-byte layout into words, compresses the state in place
 * and serialises it again. Blake2FGas reads the same rounds field without running anything, so the
 * price can be known before the work is done.
 */
#include "ethlib/crypto/blake2f.h"

#include <bit>

namespace eth::crypto {
namespace {

constexpr uint64_t kIv[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                             0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                             0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Additions wrap modulo 2^64 as the algorithm requires. Each statement uses values updated by the
// ones before it, so their order cannot change.
inline void mix(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = std::rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = std::rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 63);
}

uint64_t loadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void storeLe64(uint64_t v, uint8_t* p) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads the first four bytes unchecked, so callers test the input length first. Bytes 00 00 00 0c
// give 12.
uint32_t roundsOf(BytesView input) {
  return (uint32_t(input[0]) << 24) | (uint32_t(input[1]) << 16) | (uint32_t(input[2]) << 8) | input[3];
}

}  // namespace

void Blake2bCompress(uint32_t rounds, uint64_t h[8], const uint64_t m[16], const uint64_t t[2], bool f) {
  uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIv[i];
  }
  // The counter and the final flag enter through the last four words of the working state, before
  // the first round.
  v[12] ^= t[0];
  v[13] ^= t[1];
  if (f) v[14] = ~v[14];
  for (uint32_t r = 0; r < rounds; ++r) {
    const uint8_t* s = kSigma[r % 10];
    // The first four calls mix the columns of the 4x4 state and the next four its diagonals, so
    // each word is touched twice per round.
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  // This runs even for zero rounds, so the state still changes then.
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

Result<Bytes> Blake2F(BytesView input) {
  if (input.size() != kBlake2FInputSize) {
    return Err("input length for BLAKE2 F precompile should be exactly 213 bytes");
  }
  const uint8_t flag = input[212];
  if (flag > 1) return Err("incorrect final block indicator flag");
  uint64_t h[8], m[16], t[2];
  // After the 4 rounds bytes, h fills bytes 4 to 67, m 68 to 195, the two counters 196 to 211, and
  // the flag is byte 212.
  for (int i = 0; i < 8; ++i) h[i] = loadLe64(&input[4 + 8 * i]);
  for (int i = 0; i < 16; ++i) m[i] = loadLe64(&input[68 + 8 * i]);
  t[0] = loadLe64(&input[196]);
  t[1] = loadLe64(&input[204]);
  Blake2bCompress(roundsOf(input), h, m, t, flag == 1);
  Bytes out(kBlake2FOutputSize);
  for (int i = 0; i < 8; ++i) storeLe64(h[i], &out[8 * i]);
  return out;
}

uint64_t Blake2FGas(BytesView input) {
  if (input.size() != kBlake2FInputSize) return 0;
  return roundsOf(input);
}

}  // namespace eth::crypto
