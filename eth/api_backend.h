#pragma once
// EthApiBackend: what the JSON-RPC methods read, over the Ethereum service. Block tags resolve
// as follows: "pending" asks the pending-block provider (the block in progress), "latest" is the
// chain head, a number is the canonical block at that height; a missing block gives no header,
// no block, and for state no state and no error.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "eth/gasprice.h"
#include "ethlib/ethapi/backend.h"

namespace orvane::ethservice {

class Ethereum;

class EthApiBackend : public eth::ethapi::Backend {
 public:
  // provider may be null, in which case "pending" is answered from the head. gasCap and
  // evmTimeout bound the calls run for clients (0: no bound).
  EthApiBackend(Ethereum& eth, std::shared_ptr<eth::ethapi::PendingProvider> provider, OracleParams gpo,
                uint64_t gasCap = 50'000'000, std::chrono::milliseconds evmTimeout = std::chrono::seconds(5));

  eth::uint256 SuggestPrice() override;
  eth::uint256 SuggestGasTipCap() override;
  uint64_t ProtocolVersion() const override;
  uint64_t RPCGasCap() const override { return gasCap_; }
  std::chrono::milliseconds RPCEVMTimeout() const override { return evmTimeout_; }
  eth::ethapi::LogBounds RPCLogBounds() const override { return logBounds_; }
  // SetLogBounds sets the bounds of log queries and filters, before the API set is made.
  void SetLogBounds(eth::ethapi::LogBounds bounds) { logBounds_ = bounds; }
  const eth::ChainConfig& ChainConfig() const override;
  eth::db::KeyValueStore& ChainDb() override;
  std::shared_ptr<eth::TypeMux> EventMux() override;
  std::shared_ptr<eth::accounts::Manager> AccountManager() override;
  eth::Result<eth::Address> Etherbase() override;

  eth::BlockChain& Chain() override;
  eth::Block CurrentBlock() override;
  std::optional<eth::Header> HeaderByNumber(eth::ethapi::BlockNumber number) override;
  std::optional<eth::Block> BlockByNumber(eth::ethapi::BlockNumber number) override;
  std::optional<eth::Block> BlockByHash(const eth::Hash& hash) override;
  eth::Result<eth::ethapi::StateAndHeader> StateAndHeaderByNumber(eth::ethapi::BlockNumber number) override;
  std::optional<eth::Receipts> GetReceipts(const eth::Hash& blockHash) override;
  std::optional<eth::uint256> GetTd(const eth::Hash& blockHash) override;

  eth::Status SendTx(const eth::Transaction& tx) override;
  std::vector<eth::Transaction> GetPoolTransactions() override;
  std::optional<eth::Transaction> GetPoolTransaction(const eth::Hash& hash) override;
  uint64_t GetPoolNonce(const eth::Address& addr) override;
  eth::ethapi::PoolStats Stats() override;
  eth::ethapi::PoolContent TxPoolContent() override;

  Oracle& GasPriceOracle() { return oracle_; }

 private:
  bool isOwnAccount(const eth::Transaction& tx);

  // The blocks read last for their receipts, newest first, with those receipts: clients poll
  // for the receipts of the newest blocks one transaction at a time, and each answer would
  // otherwise read and decode the whole block and all its receipts again. Keyed by the block
  // hash, which commits to both, so a reorganisation cannot make an entry wrong, only unused.
  struct RecentBlock {
    eth::Hash hash;
    std::shared_ptr<const eth::Block> block;
    std::shared_ptr<const eth::Receipts> receipts;
  };
  std::optional<RecentBlock> findRecent(const eth::Hash& hash);

  Ethereum& eth_;
  std::shared_ptr<eth::ethapi::PendingProvider> provider_;
  std::mutex recentMu_;
  std::deque<RecentBlock> recent_;
  Oracle oracle_;
  uint64_t gasCap_;
  std::chrono::milliseconds evmTimeout_;
  eth::ethapi::LogBounds logBounds_;
};

}  // namespace orvane::ethservice
