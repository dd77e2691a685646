#pragma once
// TxList: one account's transactions by nonce, either the executable run (strict: removing one
// invalidates every later nonce) or the waiting set. It remembers the highest cost and gas it
// holds so that a balance or gas-limit check can skip accounts nothing changed for.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "ethlib/core/types/transaction.h"

namespace eth::txpool {

class TxList {
 public:
  explicit TxList(bool strict) : strict_(strict) {}

  bool Overlaps(const Transaction& tx) const { return items_.contains(tx.Nonce()); }
  TransactionPtr Get(uint64_t nonce) const;

  // Add inserts tx, or replaces the transaction with its nonce when tx outbids it by
  // priceBump percent. Returns whether tx went in, and the replaced transaction if any.
  std::pair<bool, TransactionPtr> Add(TransactionPtr tx, uint64_t priceBump);

  // Forward removes and returns every transaction with a nonce below threshold.
  Transactions Forward(uint64_t threshold);

  // Filter removes transactions costing more than costLimit or needing more gas than gasLimit.
  // In a strict list every later nonce goes too; those come back as the second list (still
  // valid, no longer executable).
  std::pair<Transactions, Transactions> Filter(const uint256& costLimit, uint64_t gasLimit);

  // Cap keeps the threshold lowest nonces and returns the rest.
  Transactions Cap(size_t threshold);

  // Remove deletes tx; in a strict list the later nonces come back as invalidated.
  std::pair<bool, Transactions> Remove(const Transaction& tx);

  // Ready removes and returns the run of consecutive nonces that starts at the lowest held
  // nonce, provided that nonce is not above start; at most max of them, the rest stay.
  Transactions Ready(uint64_t start, size_t max = SIZE_MAX);

  size_t Len() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  uint64_t LastNonce() const { return items_.rbegin()->first; }
  // Flatten lists the transactions in nonce order.
  Transactions Flatten() const;

 private:
  void noteCaps(const Transaction& tx);

  bool strict_;
  std::map<uint64_t, TransactionPtr> items_;
  uint512 costcap_ = 0;  // highest cost held (may be stale high after removals)
  uint64_t gascap_ = 0;  // highest gas held (same)
};

}  // namespace eth::txpool
