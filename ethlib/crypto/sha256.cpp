/*
 * Computes the SHA-256 digest in one pass with Crypto++.
 */
#include "ethlib/crypto/sha256.h"

#include <cryptopp/sha.h>

namespace eth {

Hash Sha256(BytesView data) {
  CryptoPP::SHA256 h;
  h.Update(data.data(), data.size());
  Hash out;
  h.Final(out.data());
  return out;
}

}  // namespace eth
