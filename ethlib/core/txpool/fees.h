#pragma once
// The fee figures the pool orders and checks by, in one place so that transaction kinds with
// other fee fields only change these functions.

#include "ethlib/core/types/transaction.h"

namespace eth::txpool {

// OrderingPrice: the price per gas a transaction competes with (eviction, replacement).
inline const uint256& OrderingPrice(const Transaction& tx) { return tx.GasPrice(); }

// MaxCost: the most the sender can be charged (gas × price + value), exact.
inline uint512 MaxCost(const Transaction& tx) { return tx.Cost(); }

// GasLimitOf saturates gas limits past 64 bits (no block allows them anyway).
inline uint64_t GasLimitOf(const Transaction& tx) {
  const uint256& g = tx.Gas();
  return (g.w[1] | g.w[2] | g.w[3]) ? UINT64_MAX : g.w[0];
}

// OutbidsBy: whether a transaction at price next may replace one at price old when a
// replacement must pay bumpPercent more (rounded down) and strictly more than old.
inline bool OutbidsBy(const uint256& old, const uint256& next, uint64_t bumpPercent) {
  if (next <= old) return false;
  const uint512 threshold = ToUint512(old) * (100 + bumpPercent) / 100;
  return ToUint512(next) >= threshold;
}

}  // namespace eth::txpool
