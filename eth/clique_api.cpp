/*
 * Builds the clique JSON-RPC service as a set of handlers over the engine and the chain. The
 * snapshot and signer calls share one path: an argument becomes a header through headerAt or
 * headerByHash, snapshotOf asks the engine for the snapshot there, and the handler renders it
 * whole or as signers. The proposal calls skip the chain and read or change the engine's proposals
 * directly. Errors travel back as RpcResult values at every step.
 */
#include "eth/clique_api.h"

#include "ethlib/common/hex_json.h"
#include "ethlib/rpc/hexutil.h"

namespace orvane::ethservice {

namespace {
using eth::rpc::json;
using eth::rpc::RpcResult;

// headerAt reads the optional block argument: absent, null or "latest" (and "pending", which
// this node seals nothing for) mean the head; "earliest" and numbers the canonical block.
RpcResult<eth::Header> headerAt(const eth::BlockChain& chain, const json& arg) {
  std::optional<eth::Header> header;
  if (arg.is_null() || arg == "latest" || arg == "pending") {
    header = chain.CurrentBlock().Header();
  } else if (arg == "earliest") {
    header = chain.GetHeaderByNumber(0);
  } else {
    // Anything that is not a tag must decode as a quantity; the decoder's error goes to the client
    // unchanged.
    auto n = eth::rpc::DecodeQuantity64(arg);
    if (!n) return std::unexpected(n.error());
    header = chain.GetHeaderByNumber(*n);
  }
  // A height with no canonical block, such as one past the head, ends here as an unknown block.
  if (!header) return eth::rpc::RpcErr(eth::consensus::kErrUnknownBlock);
  return *header;
}

// Unlike headerAt, this has no default: null or another non-string is reported as a missing
// argument, and malformed hex as invalid parameters.
RpcResult<eth::Header> headerByHash(const eth::BlockChain& chain, const json& arg) {
  if (!arg.is_string()) return eth::rpc::InvalidParams("missing value for required argument 0");
  auto hash = eth::ParseFixedHex<eth::Hash>(arg.get<std::string>(), "hash");
  if (!hash) return eth::rpc::InvalidParams(hash.error().message);
  auto header = chain.GetHeaderByHash(*hash);
  if (!header) return eth::rpc::RpcErr(eth::consensus::kErrUnknownBlock);
  return *header;
}

RpcResult<eth::Address> addressArg(const json& arg) {
  if (!arg.is_string()) return eth::rpc::InvalidParams("missing value for required argument 0");
  auto a = eth::ParseFixedHex<eth::Address>(arg.get<std::string>(), "address");
  if (!a) return eth::rpc::InvalidParams(a.error().message);
  return *a;
}

// Takes the header lookup's whole result, so handlers can nest the calls: a failed lookup passes
// through and the engine is not asked. The snapshot is requested by both number and hash, which
// pins it to that exact block.
RpcResult<eth::consensus::CliqueSnapshot> snapshotOf(eth::consensus::Clique& engine, const eth::BlockChain& chain,
                                                     const RpcResult<eth::Header>& header) {
  if (!header) return std::unexpected(header.error());
  auto snap = engine.Snapshot(chain, header->number, header->Hash());
  if (!snap) return eth::rpc::RpcErr(snap.error().message);
  return *snap;
}

json signersJson(const eth::consensus::CliqueSnapshot& snap) {
  json out = json::array();
  for (const auto& s : snap.Signers()) out.push_back(s.HexPrefixed());
  return out;
}
}  // namespace

std::shared_ptr<eth::rpc::Service> NewCliqueAPI(eth::consensus::Clique& engineRef, const eth::BlockChain& chainRef) {
  auto svc = std::make_shared<eth::rpc::Service>();
  // Handlers capture these pointers by value, so they share the caller's engine and chain instead
  // of copying them.
  auto* enginePtr = &engineRef;
  auto* chainPtr = &chainRef;
  using eth::rpc::Param;
  svc->Method("getSnapshot", [enginePtr, chainPtr](const json& p) -> RpcResult<json> {
    auto snap = snapshotOf(*enginePtr, *chainPtr, headerAt(*chainPtr, Param(p, 0)));
    if (!snap) return std::unexpected(snap.error());
    return snap->ToJson();
  });
  svc->Method("getSnapshotAtHash", [enginePtr, chainPtr](const json& p) -> RpcResult<json> {
    auto snap = snapshotOf(*enginePtr, *chainPtr, headerByHash(*chainPtr, Param(p, 0)));
    if (!snap) return std::unexpected(snap.error());
    return snap->ToJson();
  });
  svc->Method("getSigners", [enginePtr, chainPtr](const json& p) -> RpcResult<json> {
    auto snap = snapshotOf(*enginePtr, *chainPtr, headerAt(*chainPtr, Param(p, 0)));
    if (!snap) return std::unexpected(snap.error());
    return signersJson(*snap);
  });
  svc->Method("getSignersAtHash", [enginePtr, chainPtr](const json& p) -> RpcResult<json> {
    auto snap = snapshotOf(*enginePtr, *chainPtr, headerByHash(*chainPtr, Param(p, 0)));
    if (!snap) return std::unexpected(snap.error());
    return signersJson(*snap);
  });
  svc->Method("proposals", [enginePtr](const json&) -> RpcResult<json> {
    // Starts as an object so that having no proposals answers {} and not null.
    json out = json::object();
    for (const auto& [addr, auth] : enginePtr->Proposals()) out[addr.HexPrefixed()] = auth;
    return out;
  });
  svc->Method("propose", [enginePtr, chainPtr](const json& p) -> RpcResult<json> {
    auto addr = addressArg(Param(p, 0));
    if (!addr) return std::unexpected(addr.error());
    // The vote has no default: it must be a JSON true or false, so 1 or "true" is refused before
    // the engine changes.
    if (!Param(p, 1).is_boolean()) return eth::rpc::InvalidParams("missing value for required argument 1");
    enginePtr->Propose(*addr, Param(p, 1).get<bool>());
    // Null tells the client the call succeeded with nothing to return.
    return json(nullptr);
  });
  // Takes only the address, and answers null without reporting whether a proposal was there.
  svc->Method("discard", [enginePtr, chainPtr](const json& p) -> RpcResult<json> {
    auto addr = addressArg(Param(p, 0));
    if (!addr) return std::unexpected(addr.error());
    enginePtr->Discard(*addr);
    return json(nullptr);
  });
  return svc;
}

}  // namespace orvane::ethservice
