#pragma once
// The global flags, in the four groups the command line registers in this order.
// Read them through a cli::Context: ctx.Int(utils::CacheFlag), ctx.IsSet(utils::RPCEnabledFlag).

#include <vector>

#include "cmd/utils/cli.h"

namespace orvane::utils {

// nodeFlags
extern const cli::Flag DataDirFlag;          // "datadir", directory
extern const cli::Flag KeyStoreDirFlag;      // "keystore", directory
extern const cli::Flag NoUSBFlag;            // "nousb"
extern const cli::Flag CacheFlag;            // "cache", 128
extern const cli::Flag TrieCacheGenFlag;     // "trie-cache-gens", 120
extern const cli::Flag UnlockedAccountFlag;  // "unlock"
extern const cli::Flag PasswordFileFlag;     // "password"
extern const cli::Flag VMEnableDebugFlag;    // "vmdebug"
extern const cli::Flag NoCompactionFlag;     // "nocompaction": accepted, no effect
extern const cli::Flag GpoBlocksFlag;        // "gpoblocks", 10
extern const cli::Flag GpoPercentileFlag;    // "gpopercentile", 50
extern const cli::Flag TargetGasLimitFlag;   // "targetgaslimit", unsigned, 100000000
extern const cli::Flag GasPriceFlag;         // "gasprice", big integer, 18000000000
// rpcFlags
extern const cli::Flag RPCEnabledFlag;        // "rpc"
extern const cli::Flag RPCListenAddrFlag;     // "rpcaddr", "localhost"
extern const cli::Flag RPCPortFlag;           // "rpcport", 8545
extern const cli::Flag RPCCORSDomainFlag;     // "rpccorsdomain"
extern const cli::Flag RPCApiFlag;            // "rpcapi"
extern const cli::Flag IPCDisabledFlag;       // "ipcdisable"
extern const cli::Flag WSEnabledFlag;         // "ws"
extern const cli::Flag WSListenAddrFlag;      // "wsaddr", "localhost"
extern const cli::Flag WSPortFlag;            // "wsport", 8546
extern const cli::Flag WSApiFlag;             // "wsapi"
extern const cli::Flag WSAllowedOriginsFlag;  // "wsorigins"
// rpcLimitFlags: the bounds of work a JSON-RPC client can ask for
extern const cli::Flag RPCGasCapFlag;       // "rpc.gascap", 50000000 (0: no cap)
extern const cli::Flag RPCEVMTimeoutFlag;   // "rpc.evmtimeout", "5s" (0: no limit)
extern const cli::Flag RPCLogRangeFlag;     // "rpc.logs.maxrange", 10000 blocks (0: no bound)
extern const cli::Flag RPCLogResultsFlag;   // "rpc.logs.maxresults", 10000 logs (0: no bound)
extern const cli::Flag RPCMaxFiltersFlag;   // "rpc.filters.max", 10000 (0: no bound)
extern const cli::Flag RPCFilterItemsFlag;  // "rpc.filters.maxitems", 1000000 (0: 100000 per filter)
extern const cli::Flag RPCMaxSubscriptionsFlag;  // "rpc.subscriptions.max", 1024 per connection (0: no bound)
extern const cli::Flag RPCSendQueueFlag;    // "rpc.sendqueue", 64 megabytes per connection (0: no bound)
// orvaneFlags
extern const cli::Flag AmbrelAddrFlag;      // "ambrel_addr", "tcp://localhost:46657"
extern const cli::Flag VantorAddrFlag;      // "vantor_laddr", "tcp://0.0.0.0:46658"
extern const cli::Flag VantorProtocolFlag;  // "vantor_protocol", "socket"
extern const cli::Flag VantorGRPCServiceFlag;  // "vantor_grpc_service", "types.VantorApplication"
extern const cli::Flag VerbosityFlag;       // "verbosity", 3
extern const cli::Flag ConfigFileFlag;      // "config": accepted, no effect

std::vector<cli::Flag> NodeFlags();
std::vector<cli::Flag> RPCFlags();
std::vector<cli::Flag> RPCLimitFlags();
std::vector<cli::Flag> OrvaneFlags();

}  // namespace orvane::utils
