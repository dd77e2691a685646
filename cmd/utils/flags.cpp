/*
 * Defines the command-line flags as constants and groups them into four lists that an application
 * joins into its flag table. Each constant serves twice: its list offers it to the parser, and
 * code that holds a Context passes the same constant to a getter, which looks the value up by the
 * flag's name. Names must therefore be unique across all four lists, and the getter must match the
 * factory used here. The constants are built before main, so static objects in other source files
 * can't rely on them being ready.
 */
#include "cmd/utils/flags.h"

#include "cmd/utils/path.h"
#include "ethlib/common/params.h"

namespace orvane::utils {

using cli::Flag;

// DefaultDataDir() is called during static initialization, so changing the environment later, for
// example HOME, does not alter this default.
const Flag DataDirFlag =
    Flag::Directory("datadir", DefaultDataDir(), "Data directory for the databases and keystore");
const Flag KeyStoreDirFlag =
    Flag::Directory("keystore", "", "Directory for the keystore (default = inside the datadir)");
const Flag NoUSBFlag =
    Flag::Bool("nousb", "Disables monitoring for and managine USB hardware wallets");
// The flag carries no range of its own: -5 parses as -5, and the 16 MB minimum is only mentioned
// in the help text here.
const Flag CacheFlag = Flag::Int(
    "cache", 128, "Megabytes of memory allocated to internal caching (min 16MB / database forced)");
const Flag TrieCacheGenFlag =
    Flag::Int("trie-cache-gens", 120, "Number of trie node generations to keep in memory");
const Flag UnlockedAccountFlag =
    Flag::String("unlock", "", "Comma separated list of accounts to unlock");
const Flag PasswordFileFlag =
    Flag::String("password", "", "Password file to use for non-inteactive password input");
const Flag VMEnableDebugFlag =
    Flag::Bool("vmdebug", "Record information useful for VM and contract debugging");
const Flag NoCompactionFlag = Flag::Bool("nocompaction", "Disables db compaction after import");
const Flag GpoBlocksFlag =
    Flag::Int("gpoblocks", 10, "Number of recent blocks to check for gas prices");
const Flag GpoPercentileFlag = Flag::Int(
    "gpopercentile", 50,
    "Suggested gas price is the given percentile of a set of recent transaction gas prices");
// Being unsigned, this flag rejects -1 while parsing, unlike the Int flags.
const Flag TargetGasLimitFlag =
    Flag::Uint64("targetgaslimit", eth::params::kDefaultTargetGasLimit,
                 "Target gas limit sets the artificial target gas floor for the blocks to mine");
// 18000000000 does not fit in 32 bits. The cast hands BigInt exactly a uint64_t, which on some
// platforms is a different type from that of a ull literal.
const Flag GasPriceFlag = Flag::BigInt("gasprice", eth::BigInt(uint64_t(18000000000ull)),
                                       "Minimal gas price to accept for mining a transactions");

const Flag RPCEnabledFlag = Flag::Bool("rpc", "Enable the HTTP-RPC server");
const Flag RPCListenAddrFlag =
    Flag::String("rpcaddr", "localhost", "HTTP-RPC server listening interface");
const Flag RPCPortFlag = Flag::Int("rpcport", 8545, "HTTP-RPC server listening port");
// Adjacent literals are joined with nothing between them, so the space after "browser" has to stay
// inside the quotes.
const Flag RPCCORSDomainFlag = Flag::String(
    "rpccorsdomain", "",
    "Comma separated list of domains from which to accept cross origin requests (browser "
    "enforced)");
const Flag RPCApiFlag = Flag::String("rpcapi", "", "API's offered over the HTTP-RPC interface");
const Flag IPCDisabledFlag = Flag::Bool("ipcdisable", "Disable the IPC-RPC server");
const Flag WSEnabledFlag = Flag::Bool("ws", "Enable the WS-RPC server");
const Flag WSListenAddrFlag =
    Flag::String("wsaddr", "localhost", "WS-RPC server listening interface");
// Differs from the HTTP default of 8545 so that both servers can listen on localhost at once.
const Flag WSPortFlag = Flag::Int("wsport", 8546, "WS-RPC server listening port");
const Flag WSApiFlag = Flag::String("wsapi", "", "API's offered over the WS-RPC interface");
const Flag WSAllowedOriginsFlag =
    Flag::String("wsorigins", "", "Origins from which to accept websockets requests");

// The numeric limits in this group are Uint64, which leaves 0 free as a special value and rules
// out negative input.
const Flag RPCGasCapFlag = Flag::Uint64("rpc.gascap", 50'000'000,
                                        "Sets a cap on gas that can be used in eth_call/estimateGas (0=infinite)");
// FlagKind has no duration, so this stays text such as "5s" and whoever reads the flag has to
// interpret the unit.
const Flag RPCEVMTimeoutFlag =
    Flag::String("rpc.evmtimeout", "5s", "Sets a timeout used for eth_call (0=infinite), as 5s, 500ms or 1m");
const Flag RPCLogRangeFlag = Flag::Uint64("rpc.logs.maxrange", 10'000,
                                          "Most blocks one eth_getLogs or log filter query may span (0=unlimited)");
const Flag RPCLogResultsFlag = Flag::Uint64("rpc.logs.maxresults", 10'000,
                                            "Most logs one eth_getLogs or log filter query may return (0=unlimited)");
const Flag RPCMaxFiltersFlag =
    Flag::Uint64("rpc.filters.max", 10'000, "Most filters installed at once, all clients together (0=unlimited)");
// According to the help text, 0 does not mean unlimited here, as it does for the neighbouring
// limits, but a fixed 100000 per filter.
const Flag RPCFilterItemsFlag = Flag::Uint64(
    "rpc.filters.maxitems", 1'000'000,
    "Most block hashes, transaction hashes and logs all polled filters together keep between polls; each "
    "filter keeps its share, the newest (0=100000 per filter)");
const Flag RPCMaxSubscriptionsFlag = Flag::Uint64(
    "rpc.subscriptions.max", 1024, "Most subscriptions one WebSocket or IPC connection may hold (0=unlimited)");
// The unit is megabytes, so code that counts bytes has to scale the value.
const Flag RPCSendQueueFlag = Flag::Uint64(
    "rpc.sendqueue", 64,
    "Megabytes of answers and notifications queued for a WebSocket or IPC client that does not read; beyond "
    "it the client is disconnected (0=unlimited)");

const Flag AmbrelAddrFlag = Flag::String(
    "ambrel_addr", "tcp://localhost:46657",
    "This is the address that orvane will use to connect to the ambrel core node. Please provide "
    "a port.");
const Flag VantorAddrFlag = Flag::String(
    "vantor_laddr", "tcp://0.0.0.0:46658",
    "This is the address that the Vantor server will use to listen to incoming connection from "
    "ambrel core.");
// Declared as a plain string, so the two choices appear only in the help text and the flag itself
// does not restrict the value.
const Flag VantorProtocolFlag = Flag::String("vantor_protocol", "socket", "socket | grpc");
const Flag VantorGRPCServiceFlag = Flag::String(
    "vantor_grpc_service", "types.VantorApplication",
    "Full name (package.Service) of the gRPC service the consensus engine calls when "
    "vantor_protocol is grpc");
const Flag VerbosityFlag =
    Flag::Int("verbosity", 3,
              "Logging verbosity: 0=silent, 1=error, 2=warn, 3=info, 4=core, 5=debug, 6=detail");
const Flag ConfigFileFlag = Flag::String("config", "", "TOML configuration file");

// Each list returns copies, so a caller may change its flags without touching the constants. A new
// flag needs both a constant and an entry in one list; without the entry the parser reports it as
// not defined.
std::vector<Flag> NodeFlags() {
  return {DataDirFlag,      KeyStoreDirFlag,     NoUSBFlag,         CacheFlag,
          TrieCacheGenFlag, UnlockedAccountFlag, PasswordFileFlag,  VMEnableDebugFlag,
          NoCompactionFlag, GpoBlocksFlag,       GpoPercentileFlag, TargetGasLimitFlag,
          GasPriceFlag};
}

std::vector<Flag> RPCFlags() {
  return {RPCEnabledFlag, RPCListenAddrFlag, RPCPortFlag,         RPCCORSDomainFlag,
          RPCApiFlag,     IPCDisabledFlag,   WSEnabledFlag,       WSListenAddrFlag,
          WSPortFlag,     WSApiFlag,         WSAllowedOriginsFlag};
}

// Kept apart from RPCFlags, so an application that wants these limits must add this list as well.
std::vector<Flag> RPCLimitFlags() {
  return {RPCGasCapFlag,     RPCEVMTimeoutFlag,       RPCLogRangeFlag,
          RPCLogResultsFlag, RPCMaxFiltersFlag, RPCFilterItemsFlag, RPCMaxSubscriptionsFlag,
          RPCSendQueueFlag};
}

// Verbosity and the configuration file belong to this list, not to NodeFlags, so leaving it out
// drops them too.
std::vector<Flag> OrvaneFlags() {
  return {AmbrelAddrFlag,        VantorAddrFlag, VantorProtocolFlag,
          VantorGRPCServiceFlag, VerbosityFlag, ConfigFileFlag};
}

}  // namespace orvane::utils
