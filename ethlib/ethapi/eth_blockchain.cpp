// eth blocks and state: head, blocks and uncles, account state at a block, calls and estimates,
// and a block's receipts.

#include "ethlib/common/hex.h"
#include "ethlib/ethapi/call.h"
#include "ethlib/ethapi/chain_access.h"
#include "ethlib/ethapi/services.h"
#include "ethlib/ethapi/tracers/access_list_tracer.h"
#include "ethlib/rpc/hexutil.h"
#include "ethlib/vm/precompiles.h"

namespace eth::ethapi {
namespace {

using rpc::EncodeData;
using rpc::EncodeQuantity;

// Defaults for an omitted block argument: the state reads and call use the latest block,
// createAccessList and estimateGas the pending one.
const BlockNumberOrHash kLatest{kLatestBlockNumber, std::nullopt, false};
const BlockNumberOrHash kPending{kPendingBlockNumber, std::nullopt, false};

// Each helper sets either the number or the hash and leaves the other empty; BlockAt tests the
// hash first and then falls back to the number.
BlockNumberOrHash byNumber(const BlockNumberArg& n) { return {n.number, std::nullopt, false}; }
BlockNumberOrHash byHash(const Hash& h) { return {std::nullopt, h, false}; }

// storageKey reads a slot as hex of up to 32 bytes, with or without leading zeros.
RpcResult<uint256> storageKey(const std::string& s) {
  if (!Has0xPrefix(s) && s.size() > 0) return rpc::InvalidParams("invalid argument 1: hex string without 0x prefix");
  auto b = FromHexLoose(s);
  if (!b || b->size() > 32) return rpc::InvalidParams("invalid argument 1: invalid storage key");
  return uint256::FromBigEndian(*b);
}

// An unknown block and an index past the last uncle both answer null. An uncle is held only as a
// header, so it is wrapped in a block to go through the same marshalling, with no total
// difficulty.
json uncleJson(Backend& b, const std::optional<Block>& block, uint64_t index) {
  if (!block || index >= block->Uncles().size()) return nullptr;
  return MarshalBlock(NewBlockWithHeader(block->Uncles()[index]), false, std::nullopt);
}

// Null means the block is unknown; a known block without uncles answers zero.
json uncleCount(const std::optional<Block>& block) {
  if (!block) return nullptr;
  return EncodeQuantity(uint64_t(block->Uncles().size()));
}

// createAccessList runs args until the list it touches stops growing (each round's list makes
// the next round's slots warm, which can change the path taken), and answers that list with the
// gas the call uses with it, and the failure when the call fails.
RpcResult<json> createAccessList(Backend& b, const TransactionArgs& args, const BlockNumberOrHash& where) {
  constexpr int kMaxRounds = 16;
  auto base = ResolveState(b, where);
  if (!base) return std::unexpected(base.error());
  const Header& h = base->header;
  // The set of precompiles depends on the fork in force at this block's number and time, not at
  // the head.
  auto precompiles = vm::ActivePrecompiles(b.ChainConfig().ForkAt(h.number, h.time));
  const Address from = args.from.value_or(Address());
  AccessList list = args.accessList.value_or(AccessList());
  for (int round = 0; round < kMaxRounds; ++round) {
    // CallOn changes the state in place, so each round gets its own copy. Without it, a later
    // round would start from the writes of an earlier one and could take another path.
    StateAndHeader sh{base->state->Copy(), h};
    TransactionArgs a = args;
    a.accessList = list;
    AccessListTracer tracer(list, from, precompiles);
    auto r = CallOn(b, sh, a, &tracer);
    if (!r) return std::unexpected(r.error());
    AccessList next = tracer.List();
    // At least one run must confirm the list. If the caller gives none and round 0 finds one slot,
    // that list goes into round 1; when round 1 reports the same list, it is final.
    if (next != list) {
      list = std::move(next);
      continue;
    }
    // The gas comes from the run that carried exactly this list, so the two values belong
    // together.
    json out{{"accessList", MarshalAccessList(list)}, {"gasUsed", EncodeQuantity(r->usedGas)}};
    // A failed execution still yields a useful list, so the failure goes beside it; only a message
    // that could not be run fails the whole request.
    if (r->Failed()) out["error"] = ExecutionError(*r).message;
    return out;
  }
  return rpc::RpcErr("access list did not settle after " + std::to_string(kMaxRounds) + " rounds");
}

// Opens the state and hands it to read by reference. The state is released on return, so read must
// build its finished JSON and keep no reference to it.
template <typename F>
RpcResult<json> withState(Backend& b, const BlockNumberOrHash& where, F read) {
  auto sh = ResolveState(b, where);
  if (!sh) return std::unexpected(sh.error());
  return read(*sh->state);
}

void registerState(rpc::Service& s, const std::shared_ptr<Backend>& b) {
  Method(s, "getBalance", [b](Address a, std::optional<BlockNumberOrHash> w) {
    return withState(*b, w.value_or(kLatest), [&](state::StateDB& st) -> json { return EncodeQuantity(st.GetBalance(a)); });
  });
  Method(s, "getCode", [b](Address a, std::optional<BlockNumberOrHash> w) {
    return withState(*b, w.value_or(kLatest), [&](state::StateDB& st) -> json { return EncodeData(*st.GetCode(a)); });
  });
  Method(s, "getStorageAt", [b](Address a, std::string key, std::optional<BlockNumberOrHash> w) -> RpcResult<json> {
    auto k = storageKey(key);
    if (!k) return std::unexpected(k.error());
    return withState(*b, w.value_or(kLatest), [&](state::StateDB& st) -> json {
      // Encoded as data rather than as a quantity, so leading zeros stay and the answer has a
      // fixed width.
      auto v = st.GetState(a, *k).ToBigEndian();
      return EncodeData(BytesView(v.data(), v.size()));
    });
  });
  Method(s, "call", [b](TransactionArgs args, std::optional<BlockNumberOrHash> w) -> RpcResult<json> {
    auto r = DoCall(*b, args, w.value_or(kLatest));
    // Two layers can fail: the first check catches a call that gave no result, the second an
    // execution that ran and failed. Both become RPC errors, and a revert keeps its data that way.
    if (!r) return std::unexpected(r.error());
    if (r->Failed()) return std::unexpected(ExecutionError(*r));
    return EncodeData(r->returnData);
  });
  Method(s, "createAccessList", [b](TransactionArgs args, std::optional<BlockNumberOrHash> w) {
    return createAccessList(*b, args, w.value_or(kPending));
  });
  Method(s, "estimateGas", [b](TransactionArgs args, std::optional<BlockNumberOrHash> w) -> RpcResult<json> {
    auto g = DoEstimateGas(*b, args, w.value_or(kPending));
    if (!g) return std::unexpected(g.error());
    return EncodeQuantity(*g);
  });
}

void registerBlocks(rpc::Service& s, const std::shared_ptr<Backend>& b) {
  InlineMethod(s, "blockNumber", [b]() -> RpcResult<json> { return EncodeQuantity(b->CurrentBlock().Number()); });
  Method(s, "getBlockByNumber", [b](BlockNumberArg n, bool full) -> RpcResult<json> {
    // The pending flag follows the tag the client asked for, not the block found; with it
    // BlockJson leaves out the total difficulty.
    return BlockJson(*b, b->BlockByNumber(n.number), full, n.number == kPendingBlockNumber);
  });
  Method(s, "getBlockByHash", [b](Hash h, bool full) -> RpcResult<json> {
    return BlockJson(*b, b->BlockByHash(h), full, false);
  });
  Method(s, "getUncleByBlockNumberAndIndex", [b](BlockNumberArg n, uint64_t i) -> RpcResult<json> {
    return uncleJson(*b, BlockAt(*b, byNumber(n)), i);
  });
  Method(s, "getUncleByBlockHashAndIndex", [b](Hash h, uint64_t i) -> RpcResult<json> {
    return uncleJson(*b, BlockAt(*b, byHash(h)), i);
  });
  Method(s, "getUncleCountByBlockNumber", [b](BlockNumberArg n) -> RpcResult<json> {
    return uncleCount(BlockAt(*b, byNumber(n)));
  });
  Method(s, "getUncleCountByBlockHash", [b](Hash h) -> RpcResult<json> { return uncleCount(BlockAt(*b, byHash(h))); });
  Method(s, "getBlockReceipts", [b](BlockNumberOrHash w) -> RpcResult<json> {
    auto block = BlockAt(*b, w);
    if (!block) return nullptr;
    auto receipts = ReceiptsOf(*b, *block);
    // Receipts are matched to transactions by index, so a differing count is answered with null,
    // as missing receipts are, instead of a partial list.
    if (!receipts || receipts->size() != block->Transactions().size()) return nullptr;
    json out = json::array();
    for (size_t i = 0; i < receipts->size(); ++i) {
      out.push_back(MarshalReceipt(*block, (*receipts)[i], i, b->ChainConfig()));
    }
    return out;
  });
}

}  // namespace

// Both groups register on one service object and share the same backend.
ServicePtr NewBlockChainService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  registerBlocks(*s, b);
  registerState(*s, b);
  return s;
}

}  // namespace eth::ethapi
