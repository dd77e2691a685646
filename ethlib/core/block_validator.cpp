/*
 * Checks a block against its header in two stages. ValidateBody recomputes the commitments to
 * uncles, transactions and, where the fork rules call for them, withdrawals and blob gas, and
 * needs no execution. ValidateState runs afterwards on the executed state and receipts. The first
 * failed check ends either stage.
 */
#include "ethlib/core/block_validator.h"

#include <string>

#include "ethlib/core/blockchain.h"

namespace eth {
namespace {

// Remote is the header's claim and local is the value computed here.
std::string mismatch(const char* what, const std::string& remote, const std::string& local) {
  return std::string("invalid ") + what + " (remote: " + remote + " local: " + local + ")";
}

}  // namespace

Status BlockValidator::ValidateBody(const Block& block) const {
  if (chain_.HasBlockAndState(block.Hash(), block.Number())) return Err(kErrKnownBlock);
  if (auto s = engine_.VerifyUncles(chain_, block); !s) return s;
  if (Hash h = CalcUncleHash(block.Uncles()); h != block.UncleHash())
    return Err(mismatch("uncle root hash", block.UncleHash().Hex(), h.Hex()));
  if (Hash h = DeriveTransactionsRoot(block.Transactions()); h != block.TxHash())
    return Err(mismatch("transaction root hash", block.TxHash().Hex(), h.Hex()));
  // Rules are looked up by both height and timestamp, since Shanghai and later forks activate by
  // time.
  const HeaderRules rules = chain_.Config().HeaderRulesAt(block.Number(), block.Time());
  if (auto s = validateWithdrawals(block, rules.shanghai); !s) return s;
  if (rules.cancun) return validateBlobGas(block);
  return {};
}

// EIP-4895: a Shanghai block carries its withdrawals list (perhaps empty), committed to by the
// header; earlier blocks have none.
Status BlockValidator::validateWithdrawals(const Block& block, bool shanghai) const {
  const auto& ws = block.Withdrawals();
  if (!shanghai) {
    if (ws) return Err("withdrawals present in block body");
    return {};
  }
  // An absent list and an empty one differ: an empty list passes this test and still has its root
  // compared with the header's.
  if (!ws) return Err("missing withdrawals in block body");
  if (!block.Header().withdrawalsRoot) return Err("header is missing withdrawalsRoot");
  if (Hash h = DeriveWithdrawalsRoot(*ws); h != *block.Header().withdrawalsRoot)
    return Err(mismatch("withdrawals root", block.Header().withdrawalsRoot->Hex(), h.Hex()));
  return {};
}

// EIP-4844: the header's blob gas used is what the block's blob transactions carry.
Status BlockValidator::validateBlobGas(const Block& block) const {
  uint64_t blobGas = 0;
  for (const auto& tx : block.Transactions()) {
    if (tx->Type() == kBlobTxType && tx->BlobHashes().empty())
      return Err("blob transaction without blobs");
    // At 131072 gas per blob, transactions carrying 2 and 1 blobs add up to 393216, which the
    // header must state.
    blobGas += tx->BlobGas();
  }
  const uint64_t have = block.Header().blobGasUsed.value_or(0);
  if (blobGas != have)
    return Err(mismatch("blob gas used", std::to_string(have), std::to_string(blobGas)));
  return {};
}

Status BlockValidator::ValidateState(const Block& block, state::StateDB& state,
                                     const Receipts& receipts, uint64_t usedGas) const {
  if (block.GasUsed() != usedGas)
    return Err(mismatch("gas used", std::to_string(block.GasUsed()), std::to_string(usedGas)));
  if (Bloom b = CreateBloom(receipts); b != block.Bloom())
    return Err(mismatch("bloom", block.Bloom().Hex(), b.Hex()));
  if (Hash h = DeriveReceiptsRoot(receipts); h != block.ReceiptHash())
    return Err(mismatch("receipt root hash", block.ReceiptHash().Hex(), h.Hex()));
  // Takes the same EIP-158 flag as the later Commit in the chain store: it decides whether empty
  // accounts are dropped, which changes the root.
  auto root = state.IntermediateRoot(chain_.Config().IsEIP158(block.Number()));
  if (!root) return std::unexpected(root.error());
  if (*root != block.Root()) return Err(mismatch("merkle root", block.Root().Hex(), root->Hex()));
  return {};
}

}  // namespace eth
