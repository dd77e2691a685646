// debug dumpBlock: the whole state at a block. "pending" dumps the state the block in progress
// starts from (its parent, the head), since its own changes are not in the tries yet.

#include "ethlib/ethapi/services.h"
#include "ethlib/ethapi/state_dump.h"

namespace eth::ethapi {

ServicePtr NewDumpService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  Method(*s, "dumpBlock", [b](BlockNumberArg n) -> RpcResult<json> {
    BlockNumber num = n.number == kPendingBlockNumber ? kLatestBlockNumber : n.number;
    auto header = b->HeaderByNumber(num);
    if (!header) return rpc::RpcErr("block #" + std::to_string(n.number) + " not found");
    auto dump = DumpState(*b, header->root);
    if (!dump) return rpc::RpcErr(dump.error().message);
    return std::move(*dump);
  });
  return s;
}

}  // namespace eth::ethapi
