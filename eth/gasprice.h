#pragma once
// Oracle: the gas price and tip to suggest to clients, from what recent blocks accepted. Each
// block contributes its lowest tip paid by someone other than its beneficiary (the tip is the
// whole gas price before London, the part above the base fee from it on); the suggested tip is
// the configured percentile of those, capped at kMaxGasPrice, and remembered per head block. The
// suggested gas price is that tip plus the head's base fee.

#include <cstdint>
#include <mutex>
#include <optional>

#include "eth/config.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/blockchain.h"

namespace orvane::ethservice {

inline const eth::uint256 kMaxGasPrice = eth::uint256(500) * eth::uint256(1'000'000'000);  // 500 gwei

struct OracleParams {
  int checkBlocks = 1;  // blocks with transactions to read
  int maxEmpty = 0;     // empty blocks tolerated before reading further back
  int maxBlocks = 5;    // blocks read at most
  int percentile = 50;
  eth::uint256 defaultPrice;
};

// MakeOracleParams applies the service's clamps: at least one block, half of them may be empty,
// five times as many read at most, the percentile within 0 to 100, and the gas price as default.
OracleParams MakeOracleParams(const GasPriceOracleConfig& config, const eth::uint256& gasPrice);

class Oracle {
 public:
  Oracle(const eth::BlockChain& chain, OracleParams params)
      : chain_(chain), params_(params), lastPrice_(params.defaultPrice) {}

  eth::uint256 SuggestPrice();
  eth::uint256 SuggestTipCap();
  const OracleParams& Params() const { return params_; }

 private:
  std::optional<eth::uint256> blockPrice(uint64_t number) const;

  const eth::BlockChain& chain_;
  const OracleParams params_;
  std::mutex mu_;
  eth::Hash lastHead_;
  eth::uint256 lastPrice_;
};

}  // namespace orvane::ethservice
