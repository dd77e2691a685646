#include "ethlib/core/block_validator.h"

#include <string>

#include "ethlib/core/blockchain.h"

namespace eth {
namespace {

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
  auto root = state.IntermediateRoot(chain_.Config().IsEIP158(block.Number()));
  if (!root) return std::unexpected(root.error());
  if (*root != block.Root()) return Err(mismatch("merkle root", block.Root().Hex(), root->Hex()));
  return {};
}

}  // namespace eth
