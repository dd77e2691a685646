#pragma once
// Test support: a stand-in Ethereum service over a chain in a memory database, with the node's
// fake-mode proof-of-work engine, a funded key, and helpers to sign transactions. Used by the
// backend's and the application's tests.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/process.h"
#include "ethereum/backend.h"
#include "ethlib/log/logger.h"
#include "ethereum/ethereum_service.h"
#include "ethlib/consensus/ethash.h"
#include "ethlib/core/genesis.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/db/memory_database.h"

namespace orvane::ethereum::testing {

inline const eth::PrivateKey& TestKey() {
  static const eth::PrivateKey k =
      *eth::PrivateKey::FromHex("45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8");
  return k;
}
inline eth::Address TestSender() { return *eth::PrivateKeyToAddress(TestKey()); }

class StandInService : public EthereumService {
 public:
  // New writes genesis into a fresh memory database and opens the chain on it. fork names the
  // chain rules ("Frontier", "Byzantium", ...); balance and nonce are the test key's.
  static std::shared_ptr<StandInService> New(const std::string& fork = "Byzantium",
                                             eth::uint256 balance = eth::uint256(1) << 100,
                                             uint64_t gasLimit = 8000000, uint64_t nonce = 0) {
    eth::Genesis g;
    g.config = *eth::ChainConfigForTestFork(fork);
    g.gasLimit = gasLimit;
    g.difficulty = 131072;
    g.alloc[TestSender()].balance = balance;
    g.alloc[TestSender()].nonce = nonce;
    return FromGenesis(std::move(g));
  }
  // FromGenesis writes g into db (a fresh memory database when absent) and opens the chain.
  static std::shared_ptr<StandInService> FromGenesis(
      eth::Genesis g, std::unique_ptr<eth::db::KeyValueStore> db = nullptr) {
    auto s = std::make_shared<StandInService>();
    s->genesis = std::move(g);
    s->db = db ? std::move(db) : std::make_unique<eth::db::MemoryDatabase>();
    if (!s->genesis.Commit(*s->db)) return nullptr;
    auto chain = eth::BlockChain::New(*s->db, *s->genesis.config, s->engine, {}, s->mux);
    if (!chain) return nullptr;
    s->chain = std::move(*chain);
    return s;
  }

  eth::BlockChain& BlockChain() override { return *chain; }
  std::shared_ptr<eth::TypeMux> EventMux() override { return mux; }
  const eth::ChainConfig& ChainConfig() const override { return *genesis.config; }
  std::vector<eth::rpc::API> APIs() override { return apis; }
  eth::Status Stop() override {
    stopped = true;
    mux->Stop();
    return {};
  }

  // Tx signs a transaction from the test key under the chain's rules (EIP-155 when active).
  eth::Transaction Tx(uint64_t nonce, const eth::Address& to, eth::uint256 value = 1,
                      uint64_t gas = 21000, eth::uint256 gasPrice = 1, eth::Bytes data = {}) const {
    return *eth::SignTx(eth::NewTransaction(nonce, to, value, gas, gasPrice, std::move(data)),
                        eth::MakeSigner(*genesis.config, 1), TestKey());
  }

  eth::Genesis genesis;
  std::unique_ptr<eth::db::KeyValueStore> db;
  eth::consensus::FakeEthash engine;
  std::shared_ptr<eth::TypeMux> mux = eth::TypeMux::New();
  std::unique_ptr<eth::BlockChain> chain;
  std::vector<eth::rpc::API> apis;
  std::atomic<bool> stopped{false};
};

// NewTestBackend builds a backend around service (no forwarding client unless given).
inline std::shared_ptr<Backend> NewTestBackend(std::shared_ptr<StandInService> service,
                                               std::shared_ptr<rpcclient::HTTPClient> client = nullptr,
                                               BackendConfig config = {}) {
  auto b = NewBackendWith(
      [service](std::shared_ptr<eth::ethapi::PendingProvider>)
          -> eth::Result<std::shared_ptr<EthereumService>> { return service; },
      config, std::move(client));
  return b ? *b : nullptr;
}

// LogCapture records the root logger's lines as "LEVEL msg k=v ..." while it lives.
class LogCapture {
 public:
  LogCapture() {
    eth::log::Root().SetHandler(eth::log::FuncHandler([this](const eth::log::Record& r) {
      std::string line = std::string(levelName(r.lvl)) + " " + r.msg;
      for (size_t i = 0; i + 1 < r.ctx.size(); i += 2)
        line += " " + common::PlainTextOf(r.ctx[i]) + "=" + common::PlainTextOf(r.ctx[i + 1]);
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    }));
  }
  ~LogCapture() { eth::log::Root().SetHandler(eth::log::DiscardHandler()); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Count: lines that begin with prefix.
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : Lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  static const char* levelName(eth::log::Lvl l) {
    switch (l) {
      case eth::log::Lvl::Crit: return "CRIT";
      case eth::log::Lvl::Error: return "ERROR";
      case eth::log::Lvl::Warn: return "WARN";
      case eth::log::Lvl::Info: return "INFO";
      case eth::log::Lvl::Debug: return "DEBUG";
      default: return "TRACE";
    }
  }
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace orvane::ethereum::testing
