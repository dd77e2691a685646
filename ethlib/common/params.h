#pragma once
// Process-wide chain parameters that the command line sets once at start.

#include <atomic>
#include <cstdint>

namespace eth::params {

// kDefaultTargetGasLimit is the target until the command line sets one.
inline constexpr uint64_t kDefaultTargetGasLimit = 100000000;

namespace detail {
inline std::atomic<uint64_t> targetGasLimit{kDefaultTargetGasLimit};
}

// TargetGasLimit is the artificial floor that the gas limit of new blocks moves towards
// (the block gas limit rule reads it when it computes a child's limit from its parent).
inline uint64_t TargetGasLimit() { return detail::targetGasLimit.load(std::memory_order_relaxed); }
inline void SetTargetGasLimit(uint64_t v) {
  detail::targetGasLimit.store(v, std::memory_order_relaxed);
}

}  // namespace eth::params
