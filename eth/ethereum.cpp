#include "eth/ethereum.h"

#include <algorithm>
#include <filesystem>

#include "eth/api_backend.h"
#include "eth/chain_setup.h"
#include "eth/clique_api.h"
#include "ethlib/consensus/clique.h"
#include "ethlib/consensus/ethash.h"
#include "ethlib/core/chain_db.h"
#include "ethlib/core/genesis.h"
#include "ethlib/db/leveldb/leveldb_database.h"
#include "ethlib/db/memory_database.h"
#include "ethlib/ethapi/apis.h"
#include "ethlib/log/logger.h"

namespace orvane::ethservice {

namespace {
inline constexpr const char* kChainDataDir = "chaindata";

eth::Result<std::unique_ptr<eth::db::KeyValueStore>> openChainDb(eth::node::ServiceContext& ctx,
                                                                 const Config& config) {
  const std::string path = ctx.ResolvePath(kChainDataDir);
  if (path.empty()) return std::unique_ptr<eth::db::KeyValueStore>(std::make_unique<eth::db::MemoryDatabase>());
  auto db = eth::db::LevelDBDatabase::Open(path, {config.databaseCache, config.databaseHandles});
  if (!db) return std::unexpected(db.error());
  eth::log::Info("Allocated cache and file handles", "database", path, "cache", int64_t((*db)->CacheMB()),
                 "handles", int64_t((*db)->Handles()));
  return std::unique_ptr<eth::db::KeyValueStore>(std::move(*db));
}

// journalPath places the pool's journal in the instance directory ("" keeps no journal).
std::string journalPath(eth::node::ServiceContext& ctx, const std::string& configured) {
  if (configured.empty() || std::filesystem::path(configured).is_absolute()) return configured;
  return ctx.ResolvePath(configured);
}

std::string versionsText() {
  std::string s = "[";
  for (size_t i = 0; i < kProtocolVersions.size(); ++i) s += (i ? " " : "") + std::to_string(kProtocolVersions[i]);
  return s + "]";
}
}  // namespace

Ethereum::Ethereum() = default;

Ethereum::~Ethereum() {
  if (built_) {
    (void)Stop();
  } else {
    // A failed start releases what it opened (the database lock above all) and nothing shared.
    if (txPool_) txPool_->Stop();
    if (chainDb_) (void)chainDb_->Close();
  }
  // Users before what they use: the API backend and pool read the chain store, which reads the
  // engine and the database.
  apiBackend_.reset();
  txPool_.reset();
  protocolManager_.reset();
  blockchain_.reset();
  engine_.reset();
  chainDb_.reset();
}

eth::Result<std::shared_ptr<Ethereum>> Ethereum::New(eth::node::ServiceContext& ctx, const Config& config,
                                                     std::shared_ptr<eth::ethapi::PendingProvider> provider) {
  // 1. This service runs full or fast synchronisation only.
  if (config.syncMode == SyncMode::kLight) {
    return eth::Err("can't run eth.Ethereum in light sync mode, use les.LightEthereum");
  }
  std::shared_ptr<Ethereum> eth(new Ethereum());

  // 2-3. The chain database and the upgrade of older key layouts.
  auto db = openChainDb(ctx, config);
  if (!db) return std::unexpected(db.error());
  eth->chainDb_ = std::move(*db);
  eth->stopDbUpgrade_ = StartDatabaseUpgrade(*eth->chainDb_);

  // 4-5. Block 0 and the chain rules; a rules change the chain has already passed is repaired
  // by a rewind once the chain store exists.
  std::optional<uint64_t> rewindTo;
  std::optional<eth::Error> compatErr;
  eth::Hash genesisHash;
  auto setup = eth::SetupGenesisBlock(*eth->chainDb_, nullptr);
  if (setup) {
    eth->chainConfig_ = setup->config;
    genesisHash = setup->hash;
  } else if (auto target = CompatRewindTarget(setup.error(), eth::MainnetChainConfig())) {
    eth->chainConfig_ = eth::MainnetChainConfig();
    genesisHash = eth::kMainnetGenesisHash;
    rewindTo = target;
    compatErr = setup.error();
  } else {
    return std::unexpected(setup.error());
  }
  eth::log::Info("Initialised chain configuration", "config", ConfigText(eth->chainConfig_));

  // 6. The engine: clique when the rules name it, else proof of work that accepts every seal.
  if (eth->chainConfig_.clique) {
    eth->engine_ = std::make_unique<eth::consensus::Clique>(*eth->chainConfig_.clique, *eth->chainDb_);
  } else {
    eth->engine_ = eth::consensus::NewFakeEthash();  // logs "Ethash used in fake mode"
  }

  // 7. The rest of the record.
  eth->eventMux_ = ctx.EventMux<eth::TypeMux>();
  if (!eth->eventMux_) eth->eventMux_ = eth::TypeMux::New();
  eth->accountManager_ = ctx.AccountManager<eth::accounts::Manager>();
  eth->networkId_ = config.networkId;
  eth->gasPrice_ = config.gasPrice;
  eth->etherbase_ = config.etherbase;
  eth->provider_ = provider;

  // 8. Log-bloom index entries.
  if (auto s = AddBloomIndexes(*eth->chainDb_); !s) return std::unexpected(s.error());

  // 9-10.
  eth::log::Info("Initialising Ethereum protocol", "versions", versionsText(), "network", eth->networkId_);
  if (auto s = CheckDatabaseVersion(*eth->chainDb_); !s) return std::unexpected(s.error());

  // 11. The chain store.
  eth::vm::Config vmConfig;
  vmConfig.recordPreimages = config.enablePreimageRecording;
  // Besides the database cache, the trie nodes kept in memory get a budget of half its size, so
  // that the flag bounds every cache of the chain (64 MB at the default 128).
  const size_t trieCacheBytes = size_t(std::max(config.databaseCache, eth::db::kMinCacheMB)) << 19;
  auto chain = eth::BlockChain::New(*eth->chainDb_, eth->chainConfig_, *eth->engine_, vmConfig, eth->eventMux_,
                                    trieCacheBytes);
  if (!chain) return std::unexpected(chain.error());
  eth->blockchain_ = std::move(*chain);

  // 12. Rewind past a rules change and store the rules in force.
  if (compatErr) {
    eth::log::Warn("Rewinding chain to upgrade configuration", "err", compatErr->message);
    if (auto s = eth->blockchain_->SetHead(*rewindTo); !s) return std::unexpected(s.error());
    auto batch = eth->chainDb_->NewBatch();
    if (auto s = eth::rawdb::WriteChainConfig(*batch, genesisHash, eth->chainConfig_); !s) {
      return std::unexpected(s.error());
    }
    if (auto s = batch->Write(); !s) return std::unexpected(s.error());
  }

  // 13. The pool, following the chain store's head through the event mux.
  eth::txpool::Config poolConfig = config.txPool;
  poolConfig.journal = journalPath(ctx, poolConfig.journal);
  eth->txPool_ = std::make_unique<eth::txpool::TxPool>(
      poolConfig, eth->chainConfig_, std::make_shared<eth::txpool::BlockChainReader>(*eth->blockchain_),
      eth->eventMux_);

  // 14. The peer protocol handler, never started here.
  eth->protocolManager_ = std::make_unique<ProtocolManager>(config.syncMode, eth->networkId_, config.maxPeers);

  // 15-16. With a provider there is no miner; the API backend answers "pending" from it.
  auto apiBackend = std::make_shared<EthApiBackend>(*eth, provider, MakeOracleParams(config.gpo, config.gasPrice),
                                                    config.rpcGasCap, config.rpcEVMTimeout);
  apiBackend->SetLogBounds(
      {config.rpcLogRange, config.rpcLogResults, config.rpcMaxFilters, config.rpcMaxFilterItems});
  eth->apiBackend_ = std::move(apiBackend);
  eth->built_ = true;
  return eth;
}

eth::Result<eth::Address> Ethereum::Etherbase() {
  if (etherbase_ != eth::Address()) return etherbase_;
  if (accountManager_) {
    auto accounts = accountManager_->Accounts();
    if (!accounts.empty()) return accounts.front();
  }
  return eth::Err("etherbase must be explicitly specified");
}

std::vector<eth::rpc::API> Ethereum::APIs() {
  std::vector<eth::rpc::API> engineApis;
  if (auto* clique = dynamic_cast<eth::consensus::Clique*>(engine_.get())) {
    engineApis.push_back(eth::rpc::API{"clique", "1.0", NewCliqueAPI(*clique, *blockchain_), false});
  }
  return eth::ethapi::GetAPIs(apiBackend_, std::move(engineApis));
}

eth::Status Ethereum::Stop() {
  {
    std::lock_guard lock(shutdownMu_);
    if (shutdown_) return {};
  }
  if (stopDbUpgrade_) {
    stopDbUpgrade_();
    stopDbUpgrade_ = nullptr;
  }
  // The chain store runs no background work of its own: insertion happens on the caller's thread.
  if (protocolManager_) protocolManager_->Stop();
  if (txPool_) txPool_->Stop();
  if (eventMux_) eventMux_->Stop();
  if (chainDb_) (void)chainDb_->Close();
  {
    std::lock_guard lock(shutdownMu_);
    shutdown_ = true;
  }
  shutdownCv_.notify_all();
  return {};
}

void Ethereum::WaitShutdown() {
  std::unique_lock lock(shutdownMu_);
  shutdownCv_.wait(lock, [this] { return shutdown_; });
}

}  // namespace orvane::ethservice
