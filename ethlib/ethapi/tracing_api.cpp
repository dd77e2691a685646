// debug tracing and preimages: transactions and blocks are replayed on their parent's state with
// a tracer attached (struct logs by default, {"tracer":"callTracer"} for the call tree).

#include <fstream>
#include <sstream>

#include "ethlib/core/state_transition.h"
#include "ethlib/ethapi/args.h"
#include "ethlib/ethapi/chain_access.h"
#include "ethlib/ethapi/services.h"
#include "ethlib/ethapi/state_dump.h"
#include "ethlib/ethapi/tracers/call_tracer.h"
#include "ethlib/ethapi/tracers/struct_logger.h"
#include "ethlib/rpc/hexutil.h"
#include "ethlib/trie/node_database.h"

namespace eth::ethapi {
namespace {

// 64 << 20 is 67,108,864 bytes.
constexpr size_t kMaxTraceFileBytes = 64 << 20;

// traceOne applies the index-th transaction of block to st (which holds the state before it) with
// the tracer the configuration names, and returns that tracer's result.
RpcResult<json> traceOne(Backend& b, state::StateDB& st, const Block& block, size_t index, uint64_t& usedGas,
                         GasPool& gp, const TraceConfig& cfg) {
  // The index must be below the transaction count; it is not checked here.
  const Transaction& tx = *block.Transactions()[index];
  bool callTracer = cfg.tracer && *cfg.tracer == "callTracer";
  // An unknown tracer name is refused before the state, the gas pool or usedGas is touched.
  if (cfg.tracer && !callTracer) return rpc::RpcErr("unsupported tracer: " + *cfg.tracer);
  StructLogger logger(StructLogOptions{cfg.disableStorage, cfg.disableMemory, cfg.disableStack, cfg.limit});
  CallTracer calls;
  // Both tracers exist but just one is attached. The scope is declared after them, so it ends
  // before they are destroyed. The cast gives the two branches of the conditional a common pointer
  // type.
  vm::ScopedTracer scope(callTracer ? static_cast<vm::Tracer*>(&calls) : &logger);
  st.Prepare(tx.Hash(), block.Hash(), unsigned(index));
  // usedGas runs over the whole block, so this transaction's share is a difference: 50000 before
  // and 71018 after give 21018.
  uint64_t before = usedGas;
  auto r = ApplyTransaction(b.ChainConfig(), b.Chain().GetHashFunc(block.Header()), std::nullopt, gp, st,
                            block.Header(), tx, usedGas);
  if (!r) return rpc::RpcErr("tracing failed: " + r.error().message);
  uint64_t gasUsed = usedGas - before;
  if (callTracer) return calls.Result(tx.Gas().Low64(), gasUsed);
  return logger.Result(gasUsed);
}

// Opens the state a block starts from, which is the one at its parent's root. Block 0 has no
// parent and is refused; an unknown parent or a state that cannot be opened comes back as an error
// too.
RpcResult<std::unique_ptr<state::StateDB>> parentState(Backend& b, const Block& block) {
  if (block.Number() == 0) return rpc::RpcErr("genesis is not traceable");
  auto parent = b.BlockByHash(block.ParentHash());
  if (!parent) return rpc::RpcErr("parent " + block.ParentHash().HexPrefixed() + " not found");
  auto st = b.Chain().StateAt(parent->Root());
  if (!st) return rpc::RpcErr(st.error().message);
  return std::move(*st);
}

// traceBlock replays every transaction of block on its parent's state, tracing each; the traces
// come in block order with their transaction hashes.
RpcResult<json> traceBlock(Backend& b, const Block& block, const TraceConfig& cfg) {
  auto st = parentState(b, block);
  if (!st) return std::unexpected(st.error());
  // One gas pool, one running total and one state serve the whole block, because each transaction
  // builds on what the ones before it spent and wrote.
  GasPool gp(block.GasLimit());
  uint64_t used = 0;
  json out = json::array();
  for (size_t i = 0; i < block.Transactions().size(); ++i) {
    auto r = traceOne(b, **st, block, i, used, gp, cfg);
    // The first failure ends the replay and drops the traces gathered so far.
    if (!r) return std::unexpected(r.error());
    out.push_back(json{{"txHash", block.Transactions()[i]->Hash().HexPrefixed()}, {"result", std::move(*r)}});
  }
  return out;
}

// stateBefore returns the state of block just before its index-th transaction.
RpcResult<std::unique_ptr<state::StateDB>> stateBefore(Backend& b, const Block& block, size_t index,
                                                       uint64_t& used, GasPool& gp) {
  auto st = parentState(b, block);
  if (!st) return std::unexpected(st.error());
  // Stops short of index: 0 returns the parent's state as it is, and the transaction count replays
  // the whole block. No tracer is attached here. On return, used and gp stand where the next
  // transaction expects them, so the caller can pass them straight on to traceOne.
  for (size_t i = 0; i < index; ++i) {
    const Transaction& tx = *block.Transactions()[i];
    (*st)->Prepare(tx.Hash(), block.Hash(), unsigned(i));
    auto r = ApplyTransaction(b.ChainConfig(), b.Chain().GetHashFunc(block.Header()), std::nullopt, gp, **st,
                              block.Header(), tx, used);
    if (!r) return rpc::RpcErr("replaying transaction " + tx.Hash().HexPrefixed() + ": " + r.error().message);
  }
  return std::move(*st);
}

// Finds the block that holds the transaction, replays the ones before it untraced, then traces
// this one on the resulting state with the same gas pool and running total.
RpcResult<json> traceTransaction(Backend& b, const Hash& hash, const TraceConfig& cfg) {
  auto found = FindChainTx(b, hash);
  if (!found) return rpc::RpcErr("transaction " + hash.HexPrefixed() + " not found");
  auto block = b.BlockByHash(found->pos->blockHash);
  if (!block) return rpc::RpcErr("block " + found->pos->blockHash.HexPrefixed() + " not found");
  GasPool gp(block->GasLimit());
  uint64_t used = 0;
  auto st = stateBefore(b, *block, found->pos->index, used, gp);
  if (!st) return std::unexpected(st.error());
  return traceOne(b, **st, *block, found->pos->index, used, gp, cfg);
}

// The block itself comes from the bytes and is not looked up in the chain, but its parent must be
// known and have its state available.
RpcResult<json> traceRlp(Backend& b, const Bytes& rlp, const TraceConfig& cfg) {
  auto block = Block::Decode(rlp);
  if (!block) return rpc::RpcErr("could not decode block: " + block.error().message);
  return traceBlock(b, *block, cfg);
}

// Each handler holds its own copy of the shared pointer, so the backend lives as long as the
// handlers do. A call without a configuration gets a default TraceConfig, which means struct logs.
void registerTracing(rpc::Service& s, const std::shared_ptr<Backend>& b) {
  Method(s, "traceTransaction", [b](Hash h, std::optional<TraceConfig> cfg) {
    return traceTransaction(*b, h, cfg.value_or(TraceConfig{}));
  });
  Method(s, "traceBlockByNumber", [b](BlockNumberArg n, std::optional<TraceConfig> cfg) -> RpcResult<json> {
    // "pending" is the block in progress: its parent is the head, so it replays like any other.
    auto block = b->BlockByNumber(n.number);
    if (!block) return rpc::RpcErr("block #" + std::to_string(n.number) + " not found");
    return traceBlock(*b, *block, cfg.value_or(TraceConfig{}));
  });
  Method(s, "traceBlockByHash", [b](Hash h, std::optional<TraceConfig> cfg) -> RpcResult<json> {
    auto block = b->BlockByHash(h);
    if (!block) return rpc::RpcErr("block " + h.HexPrefixed() + " not found");
    return traceBlock(*b, *block, cfg.value_or(TraceConfig{}));
  });
  Method(s, "traceBlock", [b](Bytes rlp, std::optional<TraceConfig> cfg) {
    return traceRlp(*b, rlp, cfg.value_or(TraceConfig{}));
  });
  Method(s, "traceBlockFromFile", [b](std::string file, std::optional<TraceConfig> cfg) -> RpcResult<json> {
    std::ifstream in(file, std::ios::binary);
    if (!in) return rpc::RpcErr("could not read file: " + file);
    Bytes data;
    char buf[1 << 16];
    // The last, short read sets the fail bit but still leaves its bytes in buf, so gcount keeps
    // the loop going for them. A file of 100,000 bytes comes as 65,536 and then 34,464; the next
    // read yields nothing and ends the loop.
    while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
      data.insert(data.end(), buf, buf + in.gcount());
      // The size is checked after each chunk, so reading stops at most one chunk past the limit
      // instead of taking in the whole file.
      if (data.size() > kMaxTraceFileBytes) return rpc::RpcErr("could not read file: too large");
    }
    return traceRlp(*b, data, cfg.value_or(TraceConfig{}));
  });
}

void registerState(rpc::Service& s, const std::shared_ptr<Backend>& b) {
  Method(s, "preimage", [b](Hash h) -> RpcResult<json> {
    // The result has two layers: the outer one fails when the database does, the inner one is
    // empty when the key is absent.
    auto v = b->ChainDb().Get(trie::NodeDatabase::PreimageKey(h));
    if (!v) return rpc::RpcErr(v.error().message);
    if (!*v) return rpc::RpcErr("preimage not found");
    return rpc::EncodeData(**v);
  });
  // Blocks are decided by consensus and accepted as given: none is ever kept as bad.
  Method(s, "getBadBlocks", []() -> RpcResult<json> { return json::array(); });
  // Transaction index and result count come as plain JSON numbers here.
  Method(s, "storageRangeAt",
         [b](Hash blockHash, json txIndexArg, Address contract, Bytes keyStart, json maxResultArg) -> RpcResult<json> {
           // The type is tested first, because get would throw on a string. An unsigned number too
           // large for int64_t turns negative in the conversion and is refused as well.
           if (!(txIndexArg.is_number_integer() && txIndexArg.get<int64_t>() >= 0)) return rpc::InvalidParams("invalid argument 1: expected a transaction index");
           if (!(maxResultArg.is_number_integer() && maxResultArg.get<int64_t>() >= 0)) return rpc::InvalidParams("invalid argument 4: expected a result count");
           uint64_t txIndex = txIndexArg.get<uint64_t>(), maxResult = maxResultArg.get<uint64_t>();
           auto block = b->BlockByHash(blockHash);
           if (!block) return rpc::RpcErr("block " + blockHash.HexPrefixed() + " not found");
           // An index equal to the transaction count is allowed and means the state after the
           // whole block: a block of two transactions takes 0, 1 and 2.
           if (txIndex > block->Transactions().size()) return rpc::RpcErr("transaction index out of range");
           GasPool gp(block->GasLimit());
           uint64_t used = 0;
           auto st = stateBefore(*b, *block, txIndex, used, gp);
           if (!st) return std::unexpected(st.error());
           auto range = StorageRange(*b, **st, contract, keyStart, maxResult);
           if (!range) return rpc::RpcErr(range.error().message);
           return *range;
         });
}

}  // namespace

ServicePtr NewTracingService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  registerTracing(*s, b);
  registerState(*s, b);
  return s;
}

}  // namespace eth::ethapi
