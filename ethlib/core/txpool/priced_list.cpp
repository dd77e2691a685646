/*
 * Keeps the same transactions in two containers that must change together: order_ finds the
 * cheapest, and byHash_ holds each one's key so that Remove can locate it in order_.
 */
#include "ethlib/core/txpool/priced_list.h"

#include "ethlib/core/txpool/fees.h"

namespace eth::txpool {

bool PricedList::Key::operator<(const Key& o) const {
  if (price != o.price) return price < o.price;
  if (nonce != o.nonce) return nonce > o.nonce;
  // The hash separates transactions of equal price and nonce from different senders; without it
  // the set would keep just one.
  return hash < o.hash;
}

void PricedList::Put(const TransactionPtr& tx) {
  Key key{OrderingPrice(*tx), tx->Nonce(), tx->Hash()};
  auto [it, fresh] = byHash_.try_emplace(key.hash, key, tx);
  if (fresh) order_.insert(key);
}

void PricedList::Remove(const Hash& hash) {
  auto it = byHash_.find(hash);
  if (it == byHash_.end()) return;
  order_.erase(it->second.first);
  byHash_.erase(it);
}

bool PricedList::Underpriced(const Transaction& tx) const {
  if (order_.empty()) return false;
  // A tie counts as underpriced: if the cheapest held pays 5, a newcomer needs 6.
  return OrderingPrice(tx) <= order_.begin()->price;
}

Transactions PricedList::Discard(size_t count) {
  Transactions dropped;
  while (count > 0 && !order_.empty()) {
    auto first = order_.begin();
    auto entry = byHash_.find(first->hash);
    dropped.push_back(entry->second.second);
    byHash_.erase(entry);
    order_.erase(first);
    --count;
  }
  return dropped;
}

Transactions PricedList::DiscardBelow(const uint256& threshold) {
  size_t count = 0;
  // Cheapest come first, so with prices 1, 3, 5 and threshold 3 the count stops at 1.
  for (auto it = order_.begin(); it != order_.end() && it->price < threshold; ++it) ++count;
  return Discard(count);
}

}  // namespace eth::txpool
