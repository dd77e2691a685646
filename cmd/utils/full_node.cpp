/*
 * Builds the node container and the backend configuration from the command line, ending the
 * process on failure. MakeFullNode starts from makeConfigNode, which creates the container,
 * attaches the account manager and event mux, and fills the Ethereum configuration in two halves
 * around the etherbase and database handles. The finished configuration is then copied into a
 * constructor registered with the container. EthConfigFromFlags runs the same two halves back to
 * back for callers that have no container.
 */
#include "cmd/utils/full_node.h"

#include "cmd/utils/fatal.h"
#include "cmd/utils/flags.h"
#include "cmd/utils/node_config.h"
#include "cmd/utils/numbers.h"
#include "ethereum/new_backend.h"
#include "ethlib/accounts/key_store.h"
#include "ethlib/accounts/manager.h"
#include "ethlib/core/event_mux.h"
#include "ethlib/log/logger.h"
#include "ethlib/trie/trie.h"
#include "rpc/lib/client/uri_client.h"

namespace orvane::utils {

namespace {

// The flags read before the etherbase and the database handles are settled.
void applyCacheFlags(const cli::Context& ctx, ethservice::Config& cfg) {
  // Each value is replaced only if its flag was given, so whatever the caller put in cfg survives
  // otherwise.
  if (ctx.IsSet(GpoBlocksFlag)) cfg.gpo.blocks = int(ctx.Int(GpoBlocksFlag));
  if (ctx.IsSet(GpoPercentileFlag)) cfg.gpo.percentile = int(ctx.Int(GpoPercentileFlag));
  if (ctx.IsSet(CacheFlag)) cfg.databaseCache = int(ctx.Int(CacheFlag));
}

}  // namespace

ethservice::Config EthConfigFromFlags(const cli::Context& ctx, ethservice::Config cfg) {
  applyCacheFlags(ctx, cfg);
  return ForcedEthConfig(ctx, std::move(cfg));
}

ethservice::Config ForcedEthConfig(const cli::Context& ctx, ethservice::Config cfg) {
  if (ctx.IsSet(GasPriceFlag)) {
    // A price that does not convert to 256 bits ends the process instead of being truncated.
    auto price = ctx.BigInt(GasPriceFlag).ToUint256();
    if (!price) FatalExit("invalid gas price: %s", price.error().message.c_str());
    cfg.gasPrice = *price;
  }
  if (ctx.IsSet(VMEnableDebugFlag)) cfg.enablePreimageRecording = ctx.Bool(VMEnableDebugFlag);
  // Unlike the gas price, the RPC bounds are read without IsSet, so a flag's default also replaces
  // what cfg held.
  cfg.rpcGasCap = ctx.Uint64(RPCGasCapFlag);
  auto timeout = ParseDuration(ctx.String(RPCEVMTimeoutFlag));
  if (!timeout) FatalExit("invalid rpc.evmtimeout %s: %s", ctx.String(RPCEVMTimeoutFlag).c_str(), timeout.error().message.c_str());
  cfg.rpcEVMTimeout = *timeout;
  cfg.rpcLogRange = ctx.Uint64(RPCLogRangeFlag);
  cfg.rpcLogResults = ctx.Uint64(RPCLogResultsFlag);
  cfg.rpcMaxFilters = ctx.Uint64(RPCMaxFiltersFlag);
  cfg.rpcMaxFilterItems = ctx.Uint64(RPCFilterItemsFlag);
  // The generation count is process-wide state, not part of cfg. Zero and negative values leave it
  // as it was, and values above UINT32_MAX are clamped before the narrowing cast.
  if (int64_t gens = ctx.Int(TrieCacheGenFlag); gens > 0)
    eth::trie::SetCacheGenerations(uint32_t(std::min<int64_t>(gens, UINT32_MAX)));
  // A single-process chain: no peers, and a proof-of-work engine that accepts every seal.
  cfg.maxPeers = 0;
  cfg.powFake = true;
  return cfg;
}

std::pair<std::unique_ptr<eth::node::Node>, tarnConfig> makeConfigNode(const cli::Context& ctx) {
  tarnConfig cfg{ethservice::DefaultConfig(), NodeConfigFromFlags(ctx), {}};
  auto node = eth::node::Node::New(cfg.Node);
  if (!node) FatalExit("Failed to create the protocol stack: %s", node.error().message.c_str());
  eth::accounts::AccountConfig ac;
  // The key store path is taken from the created container, so the container has to exist before
  // the account manager.
  ac.keyStoreDir = (*node)->KeyStoreDir();
  ac.noUSB = ctx.Bool(NoUSBFlag);
  auto manager = eth::accounts::NewAccountManager(ac);
  if (!manager) FatalExit("Failed to create the protocol stack: %s", manager.error().message.c_str());
  (*node)->SetAccountManager(std::shared_ptr<eth::accounts::Manager>(*manager));
  (*node)->SetEventMux(eth::TypeMux::New());

  applyCacheFlags(ctx, cfg.Eth);
  // The zero address stands for "not set"; the first key store account then becomes the etherbase.
  // A null key store counts as having no accounts, which gives a warning and leaves the address
  // zero.
  if (cfg.Eth.etherbase == eth::Address{}) {
    auto ks = (*manager)->KeyStore();
    auto accounts = ks ? ks->Accounts() : std::vector<eth::accounts::Account>{};
    if (accounts.empty()) {
      eth::log::Warn("No etherbase set and no accounts found as default");
    } else {
      cfg.Eth.etherbase = accounts.front().address;
    }
  }
  cfg.Eth.databaseHandles = DatabaseHandles();
  cfg.Eth = ForcedEthConfig(ctx, std::move(cfg.Eth));
  return {std::move(*node), std::move(cfg)};
}

std::unique_ptr<eth::node::Node> MakeFullNode(const cli::Context& ctx) {
  auto [node, cfg] = makeConfigNode(ctx);
  const std::string ambrelAddr = ctx.String(AmbrelAddrFlag);
  // The lambda owns copies of the configuration and the address, so it stays valid after this
  // function's locals are gone. The URI client is created when the constructor runs, not at
  // registration.
  auto registered = node->Register(
      [eth = cfg.Eth, ambrelAddr](eth::node::ServiceContext& sc)
          -> eth::Result<std::shared_ptr<eth::node::Service>> {
        auto b = ethereum::NewBackend(sc, eth, rpcclient::NewURIClient(ambrelAddr));
        if (!b) return std::unexpected(b.error());
        return std::shared_ptr<eth::node::Service>(*b);
      });
  if (!registered)
    FatalExit("Failed to register the Vantor application service: %s", registered.error().message.c_str());
  // node is a structured binding, which a return statement does not move implicitly, so the
  // unique_ptr needs the explicit move.
  return std::move(node);
}

}  // namespace orvane::utils
