#include "ethlib/ethapi/filters/log_query.h"

namespace eth::ethapi {
namespace {

uint64_t resolve(const std::optional<BlockNumber>& n, uint64_t head) {
  if (!n || *n < 0) return head;
  return uint64_t(*n);
}

Status collect(Backend& b, const FilterCriteria& c, const Block& block, const LogBounds& limits,
               std::vector<Log>& out) {
  if (!MayMatch(c, block.Bloom())) return {};
  for (auto& l : BlockLogs(b, block)) {
    if (!Matches(c, l)) continue;
    if (limits.maxResults && out.size() == limits.maxResults) {
      return Err("query returned more than " + std::to_string(limits.maxResults) + " results");
    }
    out.push_back(std::move(l));
  }
  return {};
}

}  // namespace

std::vector<Log> BlockLogs(Backend& b, const Block& block) {
  std::vector<Log> out;
  if (block.Transactions().empty()) return out;
  auto receipts = b.GetReceipts(block.Hash());
  if (!receipts) return out;
  uint64_t index = 0;
  for (size_t i = 0; i < receipts->size() && i < block.Transactions().size(); ++i) {
    const Receipt& r = (*receipts)[i];
    if (r.logs.empty()) continue;
    // The stored receipt names its transaction; hashing a freshly decoded one again costs an
    // encoding and a Keccak per transaction.
    const Hash txHash = r.txHash.IsZero() ? block.Transactions()[i]->Hash() : r.txHash;
    for (Log l : r.logs) {
      l.blockHash = block.Hash();
      l.blockNumber = block.Number();
      l.txHash = txHash;
      l.txIndex = i;
      l.index = index++;
      l.removed = false;
      out.push_back(std::move(l));
    }
  }
  return out;
}

Result<std::vector<Log>> QueryLogs(Backend& b, const FilterCriteria& c, const LogBounds& limits) {
  std::vector<Log> out;
  if (c.blockHash) {
    auto block = b.BlockByHash(*c.blockHash);
    if (!block) return Err("unknown block");
    if (auto st = collect(b, c, *block, limits, out); !st) return std::unexpected(st.error());
    return out;
  }
  uint64_t head = b.CurrentBlock().Number();
  uint64_t from = resolve(c.fromBlock, head), to = resolve(c.toBlock, head);
  if (from > to) return Err("invalid block range params");
  // The range asked for is bounded, not only the part that exists yet: the answer must not
  // change from an error to a long scan as the chain grows.
  if (limits.maxBlockRange && to - from >= limits.maxBlockRange) {
    return Err("block range too large: " + std::to_string(to - from + 1) + " blocks, limit " +
               std::to_string(limits.maxBlockRange));
  }
  if (to > head) to = head;  // blocks beyond the head hold nothing yet
  if (from > to) return out;
  for (uint64_t n = from; n <= to; ++n) {
    auto header = b.HeaderByNumber(BlockNumber(n));
    if (!header) break;
    if (!MayMatch(c, header->bloom)) continue;
    auto block = b.BlockByNumber(BlockNumber(n));
    if (!block) break;
    if (auto st = collect(b, c, *block, limits, out); !st) return std::unexpected(st.error());
  }
  return out;
}

}  // namespace eth::ethapi
