/*
 * Answers the block, transaction and receipt lookups that the API methods share, each through the
 * backend passed in. Absence travels as an empty optional, which BlockJson turns into JSON null. A
 * transaction is sought through the chain's lookup index first and in the pool only after that, so
 * a mined transaction is reported with its position.
 */
#include "ethlib/ethapi/chain_access.h"

#include "ethlib/core/chain_db.h"

namespace eth::ethapi {

std::optional<Block> BlockAt(Backend& b, const BlockNumberOrHash& where) {
  if (where.hash) return b.BlockByHash(*where.hash);
  return b.BlockByNumber(where.number.value_or(kLatestBlockNumber));
}

std::optional<FoundTx> FindChainTx(Backend& b, const Hash& hash) {
  auto entry = rawdb::ReadTxLookupEntry(b.ChainDb(), hash);
  if (!entry || !*entry) return std::nullopt;
  const auto& e = **entry;
  auto block = b.BlockByHash(e.blockHash);
  if (!block || e.index >= block->Transactions().size()) return std::nullopt;
  // A lookup entry can outlive a reorganisation; only the canonical block counts.
  auto canon = b.Chain().GetCanonicalHash(block->Number());
  if (!canon || *canon != block->Hash()) return std::nullopt;
  return FoundTx{*block->Transactions()[e.index], TxPosition{e.blockHash, e.blockNumber, e.index, block->BaseFee()}};
}

std::optional<FoundTx> FindTx(Backend& b, const Hash& hash) {
  if (auto found = FindChainTx(b, hash)) return found;
  if (auto tx = b.GetPoolTransaction(hash)) return FoundTx{*tx, std::nullopt};
  return std::nullopt;
}

std::optional<uint256> ChainIdNow(Backend& b) {
  const auto& cfg = b.ChainConfig();
  if (cfg.chainId && cfg.IsEIP155(b.CurrentBlock().Number())) return cfg.chainId;
  return std::nullopt;
}

json BlockJson(Backend& b, const std::optional<Block>& block, bool fullTx, bool pending) {
  if (!block) return nullptr;
  std::optional<uint256> td;
  // Total difficulty is looked up by hash only for a block that is not pending; otherwise td stays
  // empty.
  if (!pending) td = b.GetTd(block->Hash());
  return MarshalBlock(*block, fullTx, td, pending);
}

std::optional<Receipts> ReceiptsOf(Backend& b, const Block& block) {
  // Answering here keeps "no transactions" apart from "receipts not found", which callers see as
  // an empty optional.
  if (block.Transactions().empty()) return Receipts{};
  return b.GetReceipts(block.Hash());
}

}  // namespace eth::ethapi
