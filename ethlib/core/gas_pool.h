#pragma once
// GasPool: the gas a block still has room for. Each transaction takes its whole gas limit up
// front and gives back what it did not use.

#include <cstdint>
#include <string>

#include "ethlib/common/error.h"

namespace eth {

inline constexpr const char* kErrGasLimitReached = "gas limit reached";

class GasPool {
 public:
  explicit GasPool(uint64_t gas = 0) : gas_(gas) {}
  // AddGas saturates at 2^64 - 1.
  GasPool& AddGas(uint64_t amount) {
    gas_ = amount > UINT64_MAX - gas_ ? UINT64_MAX : gas_ + amount;
    return *this;
  }
  Status SubGas(uint64_t amount) {
    if (amount > gas_) return Err(kErrGasLimitReached);
    gas_ -= amount;
    return {};
  }
  uint64_t Gas() const { return gas_; }
  std::string String() const { return std::to_string(gas_); }

 private:
  uint64_t gas_;
};

}  // namespace eth
