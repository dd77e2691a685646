/*
 * Holds waiting transactions in a list in arrival order, with a hash index of iterators into it,
 * so duplicates are found and entries removed without a scan. List and index change together under
 * one mutex.
 */
#include "tools/devnet-consensus/mempool.h"

#include <limits>

#include "ethlib/core/types/transaction.h"
#include "tools/devnet-consensus/block_log.h"

namespace orvane::devnet {

MempoolTx MakeMempoolTx(eth::Bytes tx) {
  MempoolTx m;
  m.hash = TxHash(tx);
  eth::BytesView rest;
  if (auto decoded = eth::Transaction::DecodeFirst(tx, &rest)) {
    const auto& gas = decoded->Gas();
    // A gas limit beyond 64 bits becomes the maximum instead of wrapping to a small number that
    // would seem to fit.
    m.gas = gas.FitsUint64() ? gas.Low64() : std::numeric_limits<uint64_t>::max();
  }
  m.tx = std::move(tx);
  return m;
}

eth::Status Mempool::Add(MempoolTx tx) {
  std::lock_guard lock(mu_);
  if (byHash_.contains(tx.hash)) return eth::Err("tx already exists in the mempool");
  if (order_.size() >= maxTxs_) return eth::Err("mempool is full (" + std::to_string(maxTxs_) + " txs)");
  // Copied first, since the move below empties `tx`.
  const eth::Hash h = tx.hash;
  order_.push_back(std::move(tx));
  byHash_[h] = std::prev(order_.end());
  return {};
}

bool Mempool::Has(const eth::Hash& hash) const {
  std::lock_guard lock(mu_);
  return byHash_.contains(hash);
}

size_t Mempool::Size() const {
  std::lock_guard lock(mu_);
  return order_.size();
}

std::vector<MempoolTx> Mempool::Reap(uint64_t gasLimit, size_t maxTxs) const {
  std::lock_guard lock(mu_);
  std::vector<MempoolTx> out;
  uint64_t gas = 0;
  for (const auto& tx : order_) {
    // `gas` never exceeds gasLimit, so the subtraction cannot wrap. With limit 100 and 60 taken, a
    // 50 ends the prefix even if a 10 follows.
    if (out.size() >= maxTxs || tx.gas > gasLimit - gas) break;
    gas += tx.gas;
    out.push_back(tx);
  }
  return out;
}

void Mempool::Remove(const std::vector<MempoolTx>& txs) {
  std::lock_guard lock(mu_);
  for (const auto& tx : txs) {
    auto it = byHash_.find(tx.hash);
    if (it == byHash_.end()) continue;
    order_.erase(it->second);
    byHash_.erase(it);
  }
}

std::vector<MempoolTx> Mempool::Snapshot() const {
  std::lock_guard lock(mu_);
  return {order_.begin(), order_.end()};
}

}  // namespace orvane::devnet
