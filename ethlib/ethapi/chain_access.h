#pragma once
// Lookups shared by the API services: blocks by number, tag or hash, transactions by hash
// (chain first, then pool), the signing rule and chain id in force.

#include <optional>

#include "ethlib/ethapi/binder.h"
#include "ethlib/ethapi/marshal.h"

namespace eth::ethapi {

struct FoundTx {
  Transaction tx;
  std::optional<TxPosition> pos;  // absent for a pool transaction
};

std::optional<Block> BlockAt(Backend& b, const BlockNumberOrHash& where);
// FindChainTx finds a transaction in the canonical chain; FindTx also looks in the pool.
std::optional<FoundTx> FindChainTx(Backend& b, const Hash& hash);
std::optional<FoundTx> FindTx(Backend& b, const Hash& hash);

// ChainIdNow is the chain id when replay protection is in force at the head, else none.
std::optional<uint256> ChainIdNow(Backend& b);

// BlockJson answers a block lookup: null for an unknown block.
json BlockJson(Backend& b, const std::optional<Block>& block, bool fullTx, bool pending);

// ReceiptsOf returns a block's receipts (empty for a block without transactions); none when the
// chain lacks them.
std::optional<Receipts> ReceiptsOf(Backend& b, const Block& block);

}  // namespace eth::ethapi
