#pragma once
// AccessList: the addresses and storage slots a typed transaction declares it will touch
// (EIP-2930), RLP [[address, [storageKey...]]...]. Declared entries start warm and are paid for
// up front in the intrinsic gas.

#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/rlp/rlp.h"

namespace eth {

struct AccessTuple {
  Address address;
  std::vector<Hash> storageKeys;

  bool operator==(const AccessTuple&) const = default;
};

using AccessList = std::vector<AccessTuple>;

// StorageKeyCount is the number of storage keys over all entries (duplicates counted).
size_t StorageKeyCount(const AccessList& al);

void AppendAccessList(Bytes& out, const AccessList& al);
// DecodeAccessList reads the list item; addresses must be 20 bytes and keys 32 bytes.
Result<AccessList> DecodeAccessList(const rlp::Item& item);

}  // namespace eth
