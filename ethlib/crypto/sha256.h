#pragma once
// SHA-256 (the EVM's precompiled contract at address 2).

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth {

Hash Sha256(BytesView data);

}  // namespace eth
