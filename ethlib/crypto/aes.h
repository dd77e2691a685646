#pragma once
// AES in counter mode (encryption and decryption are the same operation).

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace eth {

// AesCtr applies AES-CTR with a 16-, 24- or 32-byte key and a 16-byte initial counter block.
// Errors: "invalid AES key length", "invalid AES IV length".
Result<Bytes> AesCtr(BytesView key, BytesView iv, BytesView data);

}  // namespace eth
