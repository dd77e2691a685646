#pragma once
// The fee figures the pool orders and checks by, in one place so that transaction kinds with
// other fee fields only change these functions.

#include "ethlib/core/types/transaction.h"

namespace eth::txpool {

// OrderingPrice: the price per gas a transaction competes with (price limit, eviction): what
// the block producer keeps, the tip cap of a fee-market transaction and the gas price of the
// older kinds (the burnt base fee buys nothing).
inline const uint256& OrderingPrice(const Transaction& tx) { return tx.GasTipCap(); }

// MaxCost: the most the sender can be charged (gas × price or fee cap + value), exact.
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

// Replaces: whether next may take the place of old (same sender and nonce). Both its fee cap
// and its tip must outbid old's, so that a replacement can neither lower what the producer
// keeps nor the ceiling that keeps it includable; for the older kinds both are the gas price.
inline bool Replaces(const Transaction& old, const Transaction& next, uint64_t bumpPercent) {
  return OutbidsBy(old.GasFeeCap(), next.GasFeeCap(), bumpPercent) &&
         OutbidsBy(old.GasTipCap(), next.GasTipCap(), bumpPercent);
}

}  // namespace eth::txpool
