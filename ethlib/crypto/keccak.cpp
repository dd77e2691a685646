#include "ethlib/crypto/keccak.h"

namespace eth {

// Crypto++'s Keccak-f[1600] is already unrolled with lane complementing and allocates nothing; a
// plain hand-written permutation measured about 10% more instructions per hash, so it stays.
void Keccak256(BytesView data, uint8_t out[32]) {
  CryptoPP::Keccak_256 h;
  h.Update(data.data(), data.size());
  h.Final(out);
}

Hash Keccak256(BytesView data) {
  Hash h;
  Keccak256(data, h.data());
  return h;
}

void Keccak256Hasher::Update(BytesView data) { h_.Update(data.data(), data.size()); }

void Keccak256Hasher::Final(uint8_t out[32]) { h_.Final(out); }

Hash Keccak256Hasher::Final() {
  Hash h;
  Final(h.data());
  return h;
}

const Hash kEmptyCodeHash = Keccak256(BytesView());
const Hash kEmptyUncleHash = Keccak256(Bytes{0xc0});
const Hash kEmptyRootHash = Keccak256(Bytes{0x80});

}  // namespace eth
