#include "eth/gasprice.h"

#include <algorithm>
#include <vector>

#include "ethlib/core/state_transition.h"

namespace orvane::ethservice {

OracleParams MakeOracleParams(const GasPriceOracleConfig& config, const eth::uint256& gasPrice) {
  OracleParams p;
  p.checkBlocks = std::max(config.blocks, 1);
  p.maxEmpty = p.checkBlocks / 2;
  p.maxBlocks = p.checkBlocks * 5;
  p.percentile = std::clamp(config.percentile, 0, 100);
  p.defaultPrice = config.defaultPrice.value_or(gasPrice);
  return p;
}

std::optional<eth::uint256> Oracle::blockPrice(uint64_t number) const {
  auto block = chain_.GetBlockByNumber(number);
  if (!block) return std::nullopt;
  const eth::Signer signer = eth::MakeSigner(chain_.Config(), number, block->Time());
  std::optional<eth::uint256> lowest;
  for (const auto& tx : block->Transactions()) {
    auto from = signer.Sender(*tx);
    // The beneficiary's own transactions say nothing about what others must pay.
    if (!from || *from == block->Coinbase()) continue;
    // The tip is what the producer kept: the whole price before London.
    auto tip = tx->EffectiveGasTip(block->BaseFee());
    if (!tip) continue;
    if (!lowest || *tip < *lowest) lowest = *tip;
  }
  return lowest;
}

eth::uint256 Oracle::SuggestPrice() {
  eth::uint256 tip = SuggestTipCap();
  const std::optional<eth::uint256> baseFee = chain_.CurrentBlock().BaseFee();
  if (!baseFee) return tip;
  return std::min(tip + *baseFee, kMaxGasPrice);
}

eth::uint256 Oracle::SuggestTipCap() {
  std::lock_guard lock(mu_);
  const eth::Block head = chain_.CurrentBlock();
  if (head.Hash() == lastHead_) return lastPrice_;

  // Empty blocks up to maxEmpty count as read; beyond that each one makes the oracle look one
  // block further back, within maxBlocks.
  std::vector<eth::uint256> prices;
  int read = 0, tolerated = 0;
  uint64_t number = head.Number();
  while (number > 0 && read < params_.maxBlocks && int(prices.size()) + tolerated < params_.checkBlocks) {
    auto price = blockPrice(number--);
    ++read;
    if (price) {
      prices.push_back(*price);
    } else if (tolerated < params_.maxEmpty) {
      ++tolerated;
    }
  }
  eth::uint256 price = lastPrice_;
  if (!prices.empty()) {
    std::sort(prices.begin(), prices.end());
    price = prices[(prices.size() - 1) * size_t(params_.percentile) / 100];
  }
  price = std::min(price, kMaxGasPrice);
  lastHead_ = head.Hash();
  lastPrice_ = price;
  return price;
}

}  // namespace orvane::ethservice
