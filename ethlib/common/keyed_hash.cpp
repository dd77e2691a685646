/*
 * Computes SipHash-2-4 and holds the one key the process hashes under. SipHash24 mixes the message
 * into four 64-bit words, eight bytes at a time, then adds a final word for tail and length.
 * ProcessHashKey draws the key on its first call and returns the same object afterwards.
 */
#include "ethlib/common/keyed_hash.h"

#include <sys/random.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

namespace eth {
namespace {

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

struct sipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

SipKey drawKey() {
  SipKey key;
  uint64_t words[2];
  // A failed or short read falls through, so partly filled words never become a key.
  if (getrandom(words, sizeof words, 0) == static_cast<ssize_t>(sizeof words)) {
    key.k0 = words[0];
    key.k1 = words[1];
    return key;
  }
  // No random source answered: still differ from run to run and from process to process.
  std::random_device rd;
  std::seed_seq seq{rd(), rd(), rd(), rd(),
                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::mt19937_64 gen(seq);
  key.k0 = gen();
  key.k1 = gen();
  return key;
}

}  // namespace

uint64_t SipHash24(const SipKey& key, const uint8_t* data, size_t size) noexcept {
  sipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const size_t whole = size - size % 8;
  for (size_t i = 0; i < whole; i += 8) s.compress(load64(data + i));
  // The length modulo 256 takes the top byte and up to seven tail bytes fill those below: 15 bytes
  // give one whole word, then 0x0f above bytes 8 to 14.
  uint64_t last = uint64_t(size & 0xff) << 56;
  for (size_t i = 0; i < size % 8; ++i) last |= uint64_t(data[whole + i]) << (8 * i);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const SipKey& ProcessHashKey() noexcept {
  static const SipKey key = drawKey();
  return key;
}

}  // namespace eth
