/*
 * Replays a block on its parent's StateDB. One gas pool, one running gas total and the same state
 * pass from transaction to transaction, so later ones see the effects of earlier ones. A failure
 * returns without the partly filled result, and nothing here commits or rolls back the state, so
 * the caller must discard it.
 */
#include "ethlib/core/block_processor.h"

#include <string>

#include "ethlib/core/gas_pool.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/core/system_calls.h"

namespace eth {
namespace {
constexpr uint64_t kGwei = 1'000'000'000;
}  // namespace

Result<ProcessResult> StateProcessor::Process(const Block& block, state::StateDB& state,
                                              vm::GetHashFunc getHash,
                                              const vm::Config& cfg) const {
  ProcessResult out;
  GasPool gp(block.GasLimit());
  ProcessBeaconBlockRoot(chain_.Config(), block.Header(), state, getHash);
  const auto& txs = block.Transactions();
  for (size_t i = 0; i < txs.size(); ++i) {
    const Transaction& tx = *txs[i];
    state.Prepare(tx.Hash(), block.Hash(), unsigned(i));
    auto receipt = ApplyTransaction(chain_.Config(), getHash, std::nullopt, gp, state,
                                    block.Header(), tx, out.usedGas, cfg);
    if (!receipt) {
      return Err("could not apply tx " + std::to_string(i) + " [" + tx.Hash().HexPrefixed() +
                 "]: " + receipt.error().message);
    }
    out.logs.insert(out.logs.end(), receipt->logs.begin(), receipt->logs.end());
    out.receipts.push_back(std::move(*receipt));
  }
  // EIP-4895: withdrawals are credited after the transactions, in gwei, and cost no gas.
  if (const auto& ws = block.Withdrawals()) {
    // Multiplying in 256 bits matters: 32,000,000,000 gwei is 3.2e19 wei, more than a uint64_t can
    // hold.
    for (const Withdrawal& w : *ws) state.AddBalance(w.address, uint256(w.amount) * uint256(kGwei));
  }
  engine_.Finalize(chain_, block.Header(), state, block.Uncles());
  // Catches database failures that calls such as AddBalance did not report to this function.
  if (auto& err = state.DatabaseError()) return std::unexpected(*err);
  return out;
}

}  // namespace eth
