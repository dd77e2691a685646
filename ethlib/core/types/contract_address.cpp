/*
 * Derives the address of a new contract by hashing its creation inputs and keeping part of the
 * hash.
 */
#include "ethlib/core/types/contract_address.h"

#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"

namespace eth {

Address CreateAddress(const Address& sender, uint64_t nonce) {
  Bytes payload;
  rlp::AppendBytes(payload, sender);
  rlp::AppendUint(payload, nonce);
  return Address::FromView(Keccak256(rlp::WrapList(payload)));
}

Address CreateAddress2WithCodeHash(const Address& sender, const Hash& salt, const Hash& initCodeHash) {
  // Keeps these inputs apart from those of CreateAddress, whose list of 22 to 30 payload bytes
  // starts with d6 to de.
  const uint8_t prefix[1] = {0xff};
  return Address::FromView(Keccak256(Concat(BytesView(prefix), sender, salt, initCodeHash)));
}

Address CreateAddress2(const Address& sender, const Hash& salt, BytesView initCode) {
  return CreateAddress2WithCodeHash(sender, salt, Keccak256(initCode));
}

}  // namespace eth
