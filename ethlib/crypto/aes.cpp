/*
 * Checks the key and counter block sizes before touching Crypto++, so a wrong length comes back as
 * an error value instead of an exception, then runs the keystream over the data.
 */
#include "ethlib/crypto/aes.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

namespace eth {

Result<Bytes> AesCtr(BytesView key, BytesView iv, BytesView data) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return Err("invalid AES key length");
  if (iv.size() != CryptoPP::AES::BLOCKSIZE) return Err("invalid AES IV length");
  CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption ctr;
  ctr.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
  Bytes out(data.size());
  if (!data.empty()) ctr.ProcessData(out.data(), data.data(), data.size());
  return out;
}

}  // namespace eth
