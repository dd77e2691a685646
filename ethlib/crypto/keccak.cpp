#include "ethlib/crypto/keccak.h"

#include <cryptopp/keccak.h>

namespace eth {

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

const Hash kEmptyCodeHash = Keccak256(BytesView());
const Hash kEmptyUncleHash = Keccak256(Bytes{0xc0});
const Hash kEmptyRootHash = Keccak256(Bytes{0x80});

}  // namespace eth
