// eth general: gas price, protocol version, sync state, chain id and the fee methods. Before
// London there is no base fee: fee history answers zero base fees and tips equal to the prices
// paid, and clients fall back to legacy pricing.

#include <algorithm>

#include "ethlib/core/types/fee_market.h"
#include "ethlib/ethapi/chain_access.h"
#include "ethlib/ethapi/services.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace {

using rpc::EncodeQuantity;

constexpr uint64_t kMaxFeeHistory = 1024;

// blockCount of eth_feeHistory comes as a hex quantity, a decimal number or decimal text.
RpcResult<uint64_t> blockCount(const json& v) {
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return v.get<uint64_t>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return rpc::DecodeQuantity64(v);
    auto d = uint256::FromString(s);
    if (d && d->FitsUint64()) return d->Low64();
  }
  return rpc::InvalidParams("invalid argument 0: invalid block count");
}

RpcResult<std::vector<double>> percentiles(const json& v) {
  std::vector<double> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return rpc::InvalidParams("invalid argument 2: expected an array of percentiles");
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_number()) return rpc::InvalidParams("invalid argument 2: percentile must be a number");
    double p = v[i].get<double>();
    if (p < 0 || p > 100) return rpc::RpcErr("invalid reward percentile: " + std::to_string(p));
    if (i > 0 && p < out.back()) {
      return rpc::RpcErr("invalid reward percentile: #" + std::to_string(i - 1) + ":" + std::to_string(out.back()) +
                         " > #" + std::to_string(i) + ":" + std::to_string(p));
    }
    out.push_back(p);
  }
  return out;
}

// rewards: the effective tip at each percentile of gas used in the block, weighting each
// transaction by the gas it used (an empty block rewards zero).
json rewards(Backend& b, const Block& block, const std::vector<double>& pcts) {
  json out = json::array();
  std::vector<std::pair<uint256, uint64_t>> byPrice;  // tip, gas used
  if (auto receipts = ReceiptsOf(b, block); receipts && receipts->size() == block.Transactions().size()) {
    for (size_t i = 0; i < receipts->size(); ++i) {
      auto tip = block.Transactions()[i]->EffectiveGasTip(block.BaseFee());
      byPrice.emplace_back(tip ? *tip : uint256(), (*receipts)[i].gasUsed);
    }
  }
  std::sort(byPrice.begin(), byPrice.end());
  for (double p : pcts) {
    if (byPrice.empty()) {
      out.push_back("0x0");
      continue;
    }
    double threshold = double(block.GasUsed()) * p / 100;
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < byPrice.size(); ++i) {
      sum += byPrice[i].second;
      if (double(sum) >= threshold) break;
    }
    out.push_back(EncodeQuantity(byPrice[i].first));
  }
  return out;
}

RpcResult<json> feeHistory(Backend& b, const json& params) {
  if (!params.is_array() || params.size() < 2) {
    return rpc::InvalidParams("missing value for required argument " + std::to_string(params.is_array() ? params.size() : 0));
  }
  if (params.size() > 3) return rpc::InvalidParams("too many arguments, want at most 3");
  auto count = blockCount(params[0]);
  if (!count) return std::unexpected(count.error());
  auto newest = ArgDecoder<BlockNumberArg>::Decode(params[1]);
  if (!newest) return rpc::InvalidParams("invalid argument 1: " + newest.error().message);
  auto pcts = percentiles(rpc::Param(params, 2));
  if (!pcts) return std::unexpected(pcts.error());
  uint64_t head = b.CurrentBlock().Number();
  // The block in progress has no fees settled yet: "pending" reads as the head.
  uint64_t last = newest->number < 0 ? head : uint64_t(newest->number);
  if (last > head) return rpc::RpcErr("request beyond head block: requested " + std::to_string(last) + ", head " + std::to_string(head));
  uint64_t n = std::min({*count, kMaxFeeHistory, last + 1});
  json out{{"oldestBlock", EncodeQuantity(n ? last + 1 - n : 0)}};
  json baseFees = json::array(), ratios = json::array(), reward = json::array();
  json blobFees = json::array(), blobRatios = json::array();
  std::optional<Header> lastHeader;
  for (uint64_t num = last + 1 - n; n && num <= last; ++num) {
    auto block = b.BlockByNumber(BlockNumber(num));
    if (!block) break;
    const Header& h = block->Header();
    baseFees.push_back(EncodeQuantity(h.baseFee.value_or(uint256())));
    ratios.push_back(h.gasLimit ? double(h.gasUsed) / double(h.gasLimit) : 0.0);
    blobFees.push_back(EncodeQuantity(h.excessBlobGas ? CalcBlobFee(*h.excessBlobGas) : uint256()));
    blobRatios.push_back(double(h.blobGasUsed.value_or(0)) / double(kMaxBlobGasPerBlock));
    if (!pcts->empty()) reward.push_back(rewards(b, *block, *pcts));
    lastHeader = h;
  }
  if (lastHeader) {
    // The fees of the block after the newest follow from it.
    const auto& cfg = b.ChainConfig();
    const uint64_t next = lastHeader->number + 1;
    const uint64_t nextTime = lastHeader->time + 1;
    baseFees.push_back(EncodeQuantity(cfg.IsLondon(next) ? CalcBaseFee(*lastHeader) : uint256()));
    blobFees.push_back(EncodeQuantity(cfg.IsCancun(next, nextTime) ? CalcBlobFee(CalcExcessBlobGas(*lastHeader)) : uint256()));
  }
  out["baseFeePerGas"] = std::move(baseFees);
  out["gasUsedRatio"] = std::move(ratios);
  out["baseFeePerBlobGas"] = std::move(blobFees);
  out["blobGasUsedRatio"] = std::move(blobRatios);
  if (!pcts->empty()) out["reward"] = std::move(reward);
  return out;
}

}  // namespace

ServicePtr NewEthGeneralService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  Method(*s, "gasPrice", [b]() -> RpcResult<json> { return EncodeQuantity(b->SuggestPrice()); });
  Method(*s, "maxPriorityFeePerGas", [b]() -> RpcResult<json> { return EncodeQuantity(b->SuggestGasTipCap()); });
  InlineMethod(*s, "protocolVersion", [b]() -> RpcResult<json> { return EncodeQuantity(b->ProtocolVersion()); });
  // Blocks arrive from consensus, never from peers: the node is never catching up.
  InlineMethod(*s, "syncing", []() -> RpcResult<json> { return false; });
  InlineMethod(*s, "chainId", [b]() -> RpcResult<json> {
    const auto& id = b->ChainConfig().chainId;
    if (!id) return nullptr;
    return EncodeQuantity(*id);
  });
  s->Method("feeHistory", [b](const json& p) { return feeHistory(*b, p); });
  return s;
}

}  // namespace eth::ethapi
