// admin: chain export and import. Private: served over IPC and in-process only, because it reads
// and writes files on the node's machine.

#include "ethlib/ethapi/binder.h"
#include "ethlib/ethapi/chain_file.h"
#include "ethlib/ethapi/services.h"

namespace eth::ethapi {

ServicePtr NewAdminChainService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  Method(*s, "exportChain", [b](std::string file, std::optional<uint64_t> first, std::optional<uint64_t> last) -> RpcResult<json> {
    uint64_t head = b->CurrentBlock().Number();
    if (auto st = ExportChain(b->Chain(), file, first.value_or(0), last.value_or(head)); !st) {
      return rpc::RpcErr(st.error().message);
    }
    return true;
  });
  Method(*s, "importChain", [b](std::string file) -> RpcResult<json> {
    if (auto st = ImportChain(b->Chain(), file); !st) return rpc::RpcErr(st.error().message);
    return true;
  });
  return s;
}

}  // namespace eth::ethapi
