#pragma once
// The API backend: everything the JSON-RPC API set reads (chain, state by block tag, the pool,
// the pending block, accounts). The Ethereum service implements it; tests stand in for it with
// a small chain of their own.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ethlib/accounts/manager.h"
#include "ethlib/common/error.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/blockchain.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/event_mux.h"
#include "ethlib/core/types/block.h"
#include "ethlib/core/types/receipt.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/db/database.h"
#include "ethlib/state/statedb.h"

namespace eth::ethapi {

// BlockNumber is a block number or one of the tags, as JSON-RPC methods take them.
using BlockNumber = int64_t;
inline constexpr BlockNumber kPendingBlockNumber = -2;
inline constexpr BlockNumber kLatestBlockNumber = -1;
inline constexpr BlockNumber kEarliestBlockNumber = 0;

// StateAndHeader: the state to read at a block and that block's header. state is null (and no
// error is returned) when the block does not exist.
struct StateAndHeader {
  std::unique_ptr<state::StateDB> state;
  Header header;
};

// PendingProvider builds the pending block: the block in progress with its transactions so far
// and a copy of its state. The node's block in progress implements it.
class PendingProvider {
 public:
  virtual ~PendingProvider() = default;
  virtual std::pair<Block, std::unique_ptr<state::StateDB>> Pending() = 0;
};

struct PoolStats {
  size_t pending = 0;  // executable
  size_t queued = 0;   // waiting for a nonce gap to fill
};

// PoolContent: the pool's transactions by sender, each list in nonce order.
struct PoolContent {
  std::map<Address, std::vector<Transaction>> pending;
  std::map<Address, std::vector<Transaction>> queued;
};

// LogBounds: how much one client may ask of the log index and the filter table (0: no bound).
struct LogBounds {
  uint64_t maxBlockRange = 10'000;  // blocks one log query may span
  uint64_t maxResults = 10'000;     // logs one query may answer
  uint64_t maxFilters = 10'000;     // polled filters installed at once, all clients together
  // Items (block hashes, transaction hashes, logs) all polled filters together keep between
  // polls; each filter keeps its share, the newest ones.
  uint64_t maxFilterItems = 1'000'000;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // General.
  virtual uint256 SuggestPrice() = 0;
  // SuggestGasTipCap: the tip (maxPriorityFeePerGas) to suggest; before London every unit of the
  // price is tip.
  virtual uint256 SuggestGasTipCap() { return SuggestPrice(); }
  virtual uint64_t ProtocolVersion() const = 0;
  // The bounds of calls run for clients (eth_call, eth_estimateGas): the most gas one may use
  // (0: no cap) and how long eth_call may run (0: no limit).
  virtual uint64_t RPCGasCap() const { return 50'000'000; }
  virtual std::chrono::milliseconds RPCEVMTimeout() const { return std::chrono::seconds(5); }
  virtual LogBounds RPCLogBounds() const { return {}; }
  virtual const eth::ChainConfig& ChainConfig() const = 0;
  virtual db::KeyValueStore& ChainDb() = 0;
  virtual std::shared_ptr<TypeMux> EventMux() = 0;
  virtual std::shared_ptr<accounts::Manager> AccountManager() = 0;
  // Etherbase: the configured coinbase, or an error when none is set and no account exists.
  virtual Result<Address> Etherbase() = 0;

  // Chain. The chain store is reached directly for tracing, export, import and set-head.
  virtual BlockChain& Chain() = 0;
  virtual Block CurrentBlock() = 0;
  // By number or tag: "pending" is the provider's block, "latest" the head, numbers canonical.
  virtual std::optional<Header> HeaderByNumber(BlockNumber number) = 0;
  virtual std::optional<Block> BlockByNumber(BlockNumber number) = 0;
  virtual std::optional<Block> BlockByHash(const Hash& hash) = 0;
  virtual Result<StateAndHeader> StateAndHeaderByNumber(BlockNumber number) = 0;
  virtual std::optional<Receipts> GetReceipts(const Hash& blockHash) = 0;
  virtual std::optional<uint256> GetTd(const Hash& blockHash) = 0;

  // Pool. SendTx returns the pool's validation error unchanged (its text is what clients see).
  virtual Status SendTx(const Transaction& tx) = 0;
  virtual std::vector<Transaction> GetPoolTransactions() = 0;  // executable ones
  virtual std::optional<Transaction> GetPoolTransaction(const Hash& hash) = 0;
  virtual uint64_t GetPoolNonce(const Address& addr) = 0;  // next nonce counting pool txs
  virtual PoolStats Stats() = 0;
  virtual PoolContent TxPoolContent() = 0;
};

}  // namespace eth::ethapi
