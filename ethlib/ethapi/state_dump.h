#pragma once
// Walks over stored state for debug_dumpBlock and debug_storageRangeAt. Keys are named by their
// preimages when the node recorded them.

#include "ethlib/ethapi/binder.h"
#include "ethlib/state/statedb.h"

namespace eth::ethapi {

// DumpState: {"root", "accounts": {address: {balance, nonce, root, codeHash, code, storage}}}.
Result<json> DumpState(Backend& b, const Hash& root);

// StorageRange: {"storage": {hashedKey: {"key", "value"}}, "nextKey"} for up to maxResult slots
// of contract from keyStart (in hashed-key order), in state st. st's changes are written to the
// node database first so that its tries can be walked.
Result<json> StorageRange(Backend& b, state::StateDB& st, const Address& contract, const Bytes& keyStart,
                          uint64_t maxResult);

}  // namespace eth::ethapi
