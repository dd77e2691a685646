#pragma once
// Calls the protocol itself makes at the start of a block, outside any transaction: no gas is
// charged to anyone, no nonce moves and the caller is the system address.

#include "ethlib/common/fixed_bytes.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/types/header.h"
#include "ethlib/state/statedb.h"
#include "ethlib/vm/host.h"

namespace eth {

// EIP-4788: the contract that keeps recent beacon block roots, and the caller of system calls.
const Address& BeaconRootsAddress();
const Address& SystemAddress();
// BeaconRootsCode: the contract's runtime code as EIP-4788 deploys it on every network (a ring
// of 8191 timestamps and roots), for genesis files that place it from block 0. The deployment
// leaves it with nonce 1 and empty storage.
const Bytes& BeaconRootsCode();
inline constexpr uint64_t kBeaconRootsNonce = 1;
inline constexpr int64_t kSystemCallGas = 30'000'000;

// ProcessBeaconBlockRoot stores header's parent beacon block root in the beacon-roots contract
// (EIP-4788). Headers without the field (before Cancun) change nothing; so does a chain where the
// contract has no code, which then simply lacks the history.
void ProcessBeaconBlockRoot(const ChainConfig& config, const Header& header, state::StateDB& state,
                            vm::GetHashFunc getHash);

}  // namespace eth
