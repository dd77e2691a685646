/*
 * Builds a child block in two passes. A draft with no gas used, state root or receipts is executed
 * on the parent's state, and the results then complete the same header for the final block. The
 * number and time must be set first, because the difficulty and the fork checks read them.
 */
#include "ethlib/core/chain_maker.h"

#include "ethlib/core/gas_limit.h"
#include "ethlib/core/types/fee_market.h"

namespace eth {

Result<Block> MakeBlock(const BlockChain& chain, const Block& parent, const BlockSpec& spec) {
  Header h;
  h.parentHash = parent.Hash();
  h.number = parent.Number() + 1;
  h.time = parent.Time() + spec.timeStep;
  h.coinbase = spec.coinbase;
  h.extra = spec.extra;
  h.gasLimit = CalcGasLimit(parent.GasLimit(), parent.GasUsed());
  h.difficulty = chain.Engine().CalcDifficulty(chain, h.time, parent.Header());
  // The fields later rule sets add: the base fee from the parent, empty withdrawals, no blobs
  // and a zero beacon root (the chain has no beacon chain).
  const ChainConfig& cfg = chain.Config();
  std::optional<Withdrawals> withdrawals;
  if (cfg.IsLondon(h.number)) h.baseFee = CalcBaseFee(parent.Header());
  if (cfg.IsShanghai(h.number, h.time)) withdrawals = Withdrawals{};
  if (cfg.IsCancun(h.number, h.time)) {
    h.blobGasUsed = 0;
    h.excessBlobGas = CalcExcessBlobGas(parent.Header());
    h.parentBeaconRoot = Hash();
  }
  auto state = chain.StateAt(parent.Root());
  if (!state) return std::unexpected(state.error());
  StateProcessor processor(chain, chain.Engine());
  Block draft = NewBlock(h, spec.txs, spec.uncles, {}, withdrawals);
  auto res = processor.Process(draft, **state, chain.GetHashFunc(h), {});
  if (!res) return std::unexpected(res.error());
  h.gasUsed = res->usedGas;
  // Taken after Process, since the root has to cover the changes the transactions made to this
  // same state object.
  auto root = (*state)->IntermediateRoot(chain.Config().IsEIP158(h.number));
  if (!root) return std::unexpected(root.error());
  h.root = *root;
  // Built anew instead of reusing the draft, which was made with an empty receipt list.
  return NewBlock(h, spec.txs, spec.uncles, res->receipts, withdrawals);
}

}  // namespace eth
