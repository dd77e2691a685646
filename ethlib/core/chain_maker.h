#pragma once
// MakeBlock builds a valid child block on top of a stored one, for tests, benchmarks and tools:
// it executes the transactions on the parent's state under the chain's rules and engine and
// fills in the header's commitments.

#include <vector>

#include "ethlib/core/blockchain.h"

namespace eth {

struct BlockSpec {
  Transactions txs;
  Address coinbase;
  uint64_t timeStep = 10;  // seconds after the parent
  std::vector<Header> uncles;
  Bytes extra;
};

// parent must be stored in chain with its state. The result is not inserted.
Result<Block> MakeBlock(const BlockChain& chain, const Block& parent, const BlockSpec& spec);

}  // namespace eth
