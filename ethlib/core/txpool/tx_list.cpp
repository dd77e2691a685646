/*
 * Holds transactions sorted by nonce, one per nonce, and returns whatever it removes or replaces
 * so that the caller can deal with it. In strict mode, Filter and Remove also take out the later
 * nonces, which a gap would leave unexecutable. costcap_ and gascap_ let Filter skip its scan when
 * nothing can exceed the limits.
 */
#include "ethlib/core/txpool/tx_list.h"

#include <algorithm>

#include "ethlib/core/txpool/fees.h"

namespace eth::txpool {

TransactionPtr TxList::Get(uint64_t nonce) const {
  auto it = items_.find(nonce);
  return it == items_.end() ? nullptr : it->second;
}

// The caps are upper bounds, not exact maxima: removals do not lower them, and only Filter resets
// them.
void TxList::noteCaps(const Transaction& tx) {
  costcap_ = std::max(costcap_, MaxCost(tx));
  gascap_ = std::max(gascap_, GasLimitOf(tx));
}

std::pair<bool, TransactionPtr> TxList::Add(TransactionPtr tx, uint64_t priceBump) {
  auto [it, fresh] = items_.try_emplace(tx->Nonce(), tx);
  if (fresh) {
    noteCaps(*tx);
    return {true, nullptr};
  }
  // With a bump of 10 and an old price of 100, 109 is refused and 110 accepted. A refusal leaves
  // the old transaction in place.
  if (!Replaces(*it->second, *tx, priceBump)) return {false, nullptr};
  TransactionPtr old = std::exchange(it->second, tx);
  noteCaps(*tx);
  return {true, old};
}

Transactions TxList::Forward(uint64_t threshold) {
  Transactions removed;
  // The threshold nonce itself stays. Removing a prefix opens no gap, so strict mode needs no
  // extra step.
  auto end = items_.lower_bound(threshold);
  for (auto it = items_.begin(); it != end; ++it) removed.push_back(it->second);
  items_.erase(items_.begin(), end);
  return removed;
}

std::pair<Transactions, Transactions> TxList::Filter(const uint256& costLimit, uint64_t gasLimit) {
  const uint512 limit = ToUint512(costLimit);
  if (costcap_ <= limit && gascap_ <= gasLimit) return {};
  costcap_ = limit;  // nothing held costs more once the filter has run
  gascap_ = gasLimit;
  Transactions removed, invalids;
  std::optional<uint64_t> lowest;
  for (auto it = items_.begin(); it != items_.end();) {
    const Transaction& tx = *it->second;
    if (MaxCost(tx) > limit || GasLimitOf(tx) > gasLimit) {
      if (!lowest) lowest = it->first;
      removed.push_back(it->second);
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
  // If 6 is too costly among nonces 5, 6, 7, 8, then 5 stays, 6 is in removed and 7 and 8 become
  // invalids.
  if (strict_ && lowest) {
    for (auto it = items_.upper_bound(*lowest); it != items_.end();) {
      invalids.push_back(it->second);
      it = items_.erase(it);
    }
  }
  return {std::move(removed), std::move(invalids)};
}

Transactions TxList::Cap(size_t threshold) {
  Transactions dropped;
  while (items_.size() > threshold) {
    // Taking the highest nonce first leaves the remaining run without new gaps.
    auto last = std::prev(items_.end());
    dropped.push_back(last->second);
    items_.erase(last);
  }
  return dropped;
}

std::pair<bool, Transactions> TxList::Remove(const Transaction& tx) {
  auto it = items_.find(tx.Nonce());
  if (it == items_.end()) return {false, {}};
  const uint64_t nonce = it->first;
  items_.erase(it);
  Transactions invalids;
  if (strict_) {
    for (auto later = items_.upper_bound(nonce); later != items_.end();) {
      invalids.push_back(later->second);
      later = items_.erase(later);
    }
  }
  return {true, std::move(invalids)};
}

Transactions TxList::Ready(uint64_t start, size_t max) {
  Transactions ready;
  // The run begins at the lowest nonce held, which may be below start. With 3, 4, 6 and start 4,
  // it takes out 3 and 4 and leaves 6 behind the gap.
  if (items_.empty() || items_.begin()->first > start) return ready;
  uint64_t next = items_.begin()->first;
  for (auto it = items_.begin(); it != items_.end() && it->first == next && ready.size() < max; ++next) {
    ready.push_back(it->second);
    it = items_.erase(it);
  }
  return ready;
}

Transactions TxList::Flatten() const {
  Transactions out;
  out.reserve(items_.size());
  for (const auto& [nonce, tx] : items_) out.push_back(tx);
  return out;
}

}  // namespace eth::txpool
