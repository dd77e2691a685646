#pragma once
// Addresses of contracts created by CREATE and CREATE2 (EIP-1014).

#include <cstdint>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth {

// CreateAddress: the last 20 bytes of Keccak256(RLP([sender, nonce])).
Address CreateAddress(const Address& sender, uint64_t nonce);
// CreateAddress2: the last 20 bytes of Keccak256(0xff ++ sender ++ salt ++ Keccak256(initCode)).
Address CreateAddress2(const Address& sender, const Hash& salt, BytesView initCode);
Address CreateAddress2WithCodeHash(const Address& sender, const Hash& salt, const Hash& initCodeHash);

}  // namespace eth
