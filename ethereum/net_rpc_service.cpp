/*
 * Builds the "net" service from three handlers that ignore their arguments and answer with fixed
 * values.
 */
#include "ethereum/net_rpc_service.h"

#include <string>

namespace orvane::ethereum {

std::shared_ptr<eth::rpc::Service> NewNetRPCService(uint64_t networkVersion) {
  auto s = std::make_shared<eth::rpc::Service>();
  s->Method("listening", [](const eth::rpc::json&) -> eth::rpc::RpcResult<eth::rpc::json> {
    return true;
  });
  s->Method("peerCount", [](const eth::rpc::json&) -> eth::rpc::RpcResult<eth::rpc::json> {
    return "0x0";
  });
  // The number is captured by value, so the handler does not depend on the caller's configuration
  // staying alive.
  s->Method("version", [networkVersion](const eth::rpc::json&) -> eth::rpc::RpcResult<eth::rpc::json> {
    return std::to_string(networkVersion);
  });
  return s;
}

}  // namespace orvane::ethereum
