#pragma once
// The precompiled contracts at addresses 0x01-0x0a: their gas under each rule set and their
// function.

#include <cstdint>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/vm/fork.h"

namespace eth::vm {

struct Precompile {
  uint64_t (*gas)(BytesView input, Fork fork) = nullptr;
  // An error makes the call fail and consume all its gas.
  Result<Bytes> (*run)(BytesView input) = nullptr;
  Fork since = Fork::Frontier;
};

// The precompile at a under fork f, or null.
const Precompile* FindPrecompile(const Address& a, Fork f);

// The addresses of the precompiles of rule set f (warm from the start of every transaction
// under EIP-2929).
std::vector<Address> ActivePrecompiles(Fork f);

}  // namespace eth::vm
