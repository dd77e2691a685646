#pragma once
// RIPEMD-160 (the EVM's precompiled contract at address 3, which left-pads it to 32 bytes).

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth {

FixedBytes<20> Ripemd160(BytesView data);

}  // namespace eth
