/*
 * Turns the command line into the node container's configuration and works out how many file
 * handles the database may use. NodeConfigFromFlags lays the given flags over DefaultNodeConfig
 * and then forces the peer settings. DatabaseHandles is separate and changes process state, since
 * it may raise the open-file limit through RaiseFdLimit.
 */
#include "cmd/utils/node_config.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "cmd/utils/fatal.h"
#include "cmd/utils/flags.h"
#include "version/version.h"

namespace orvane::utils {

eth::node::Config DefaultNodeConfig() {
  eth::node::Config c = eth::node::DefaultConfig();
  c.name = kClientIdentifier;
  c.version = version::Version();
  c.http_modules.push_back("eth");
  c.ws_modules.push_back("eth");
  c.ipc_path = kIPCEndpointName;
  // The default comes from the flag's own definition, so the two cannot drift apart; std::get
  // throws if that default is not a string.
  c.data_dir = std::get<std::string>(DataDirFlag.defaultValue);
  return c;
}

eth::node::Config NodeConfigFromFlags(const cli::Context& ctx) {
  eth::node::Config c = DefaultNodeConfig();
  if (ctx.IsSet(DataDirFlag)) c.data_dir = ctx.String(DataDirFlag);
  if (ctx.IsSet(KeyStoreDirFlag)) c.key_store_dir = ctx.String(KeyStoreDirFlag);
  // HTTP: "rpc" is read whether given or not; its displayed default address is never used.
  if (ctx.Bool(RPCEnabledFlag) && c.http_host.empty()) {
    // The address flag counts only inside this branch, so rpcaddr without rpc opens nothing.
    c.http_host = "127.0.0.1";
    if (ctx.IsSet(RPCListenAddrFlag)) c.http_host = ctx.String(RPCListenAddrFlag);
  }
  if (ctx.IsSet(RPCPortFlag)) c.http_port = uint16_t(ctx.Int(RPCPortFlag));
  if (ctx.IsSet(RPCCORSDomainFlag)) c.http_cors = eth::node::SplitAndTrim(ctx.String(RPCCORSDomainFlag));
  // A given list replaces the defaults completely, including the appended "eth".
  if (ctx.IsSet(RPCApiFlag)) c.http_modules = eth::node::SplitAndTrim(ctx.String(RPCApiFlag));
  if (ctx.Bool(WSEnabledFlag) && c.ws_host.empty()) {
    c.ws_host = "127.0.0.1";
    if (ctx.IsSet(WSListenAddrFlag)) c.ws_host = ctx.String(WSListenAddrFlag);
  }
  if (ctx.IsSet(WSPortFlag)) c.ws_port = uint16_t(ctx.Int(WSPortFlag));
  if (ctx.IsSet(WSAllowedOriginsFlag)) c.ws_origins = eth::node::SplitAndTrim(ctx.String(WSAllowedOriginsFlag));
  if (ctx.IsSet(WSApiFlag)) c.ws_modules = eth::node::SplitAndTrim(ctx.String(WSApiFlag));
  if (ctx.Bool(IPCDisabledFlag)) c.ipc_path = "";
  c.max_subscriptions_per_conn = ctx.Uint64(RPCMaxSubscriptionsFlag);
  const uint64_t queueMB = ctx.Uint64(RPCSendQueueFlag);
  // The shift by 20 turns megabytes into bytes, so a larger value would lose its high bits. The
  // default of 64 becomes 67108864, and 0 stays 0.
  if (queueMB > (SIZE_MAX >> 20)) FatalExit("invalid rpc.sendqueue %llu: too large", (unsigned long long)queueMB);
  c.max_outbound_bytes = size_t(queueMB) << 20;
  // A single-process chain: no peers and no discovery, whatever the flags.
  c.max_peers = 0;
  c.no_discovery = true;
  return c;
}

eth::Result<uint64_t> RaiseFdLimit(uint64_t max) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return eth::Err(std::strerror(errno));
  // The soft limit becomes the smaller of the hard limit and max, whatever it was before, so call
  // this when the current limit is below max.
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max > max ? max : lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return eth::Err(std::strerror(errno));
  // Read again so that the result is the limit in force, not the one requested.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return eth::Err(std::strerror(errno));
  return uint64_t(lim.rlim_cur);
}

int DatabaseHandles() {
  constexpr uint64_t kMax = 2048;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur < kMax) {
    if (auto r = RaiseFdLimit(kMax); !r)
      FatalExit("Failed to raise file descriptor allowance: %s", r.error().message.c_str());
  }
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
    FatalExit("Failed to retrieve file descriptor allowance: %s", std::strerror(errno));
  uint64_t limit = lim.rlim_cur;
  // A limit of 1024 gives 512 handles, and any limit from 2048 up gives 1024.
  return int((limit < kMax ? limit : kMax) / 2);
}

}  // namespace orvane::utils
