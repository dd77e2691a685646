#pragma once
// PricedList: the remote transactions ordered by price, cheapest first, so that a full pool can
// tell whether a newcomer pays enough and which transactions to evict. Local transactions are
// never put here, which is what keeps them from eviction. At equal price the higher nonce goes
// first, so an account loses its last transaction before its earlier ones.

#include <set>
#include <unordered_map>

#include "ethlib/core/types/transaction.h"

namespace eth::txpool {

class PricedList {
 public:
  void Put(const TransactionPtr& tx);
  void Remove(const Hash& hash);
  // Underpriced: tx pays no more than the cheapest remote transaction held.
  bool Underpriced(const Transaction& tx) const;
  // Discard removes and returns up to count of the cheapest transactions.
  Transactions Discard(size_t count);
  // DiscardBelow removes and returns every transaction priced below threshold.
  Transactions DiscardBelow(const uint256& threshold);
  size_t Len() const { return byHash_.size(); }

 private:
  struct Key {
    uint256 price;
    uint64_t nonce;
    Hash hash;
    bool operator<(const Key& o) const;
  };
  std::set<Key> order_;
  std::unordered_map<Hash, std::pair<Key, TransactionPtr>> byHash_;
};

}  // namespace eth::txpool
