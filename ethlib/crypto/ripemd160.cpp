/*
 * Computes the RIPEMD-160 digest in one pass with Crypto++, returning the bare 20 bytes without
 * padding.
 */
#include "ethlib/crypto/ripemd160.h"

#include <cryptopp/ripemd.h>

namespace eth {

FixedBytes<20> Ripemd160(BytesView data) {
  CryptoPP::RIPEMD160 h;
  h.Update(data.data(), data.size());
  FixedBytes<20> out;
  h.Final(out.data());
  return out;
}

}  // namespace eth
