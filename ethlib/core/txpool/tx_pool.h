#pragma once
// TxPool: the transactions this node knows but no block has included yet, per sender in nonce
// order. "Pending" transactions are executable on top of the head state (their nonces follow the
// account's without a gap); "queued" ones wait for a gap to fill. Every transaction that enters
// the pending set is announced with one TxPreEvent on the event mux, in nonce order per sender.
//
// Limits (Config): a full pool evicts the cheapest remote transactions. A remote transaction is
// announced only while the pool holds fewer pending than its executable slots, or its account
// fewer than its guaranteed share; an executable newcomer without that room, and a future one
// beyond its account's or the pool's queue, is refused ("txpool is full", "account queue limit
// reached") instead of being taken and dropped unseen. What the pool once announced stays until
// a head includes or invalidates it: listeners have it already, and dropping it here would only
// hold back the sender's later nonces. Queued transactions of idle accounts expire. Local
// transactions (AddLocal, or from an account marked local) are exempt from the price limit, the
// limits and eviction and are kept in the journal.
//
// Admission follows the rules of the block after the head: the transaction types they sign
// (access-list from Berlin, fee-market from London), the intrinsic gas they charge, and from
// London a fee cap that covers that block's base fee; fee-market transactions compete by their
// tip. Blob transactions are always refused: this chain carries no blobs.
//
// The pool follows the chain head: on every ChainHeadEvent it drops what the new head included or
// made invalid, re-injects the transactions of blocks a reorganisation dropped, and promotes what
// became executable. All operations are thread-safe.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ethlib/common/keyed_hash.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/event_mux.h"
#include "ethlib/core/txpool/chain.h"
#include "ethlib/core/txpool/config.h"
#include "ethlib/core/txpool/errors.h"
#include "ethlib/core/txpool/journal.h"
#include "ethlib/core/txpool/priced_list.h"
#include "ethlib/core/txpool/tx_list.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/core/types/tx_rules.h"
#include "ethlib/state/statedb.h"

namespace eth::txpool {

// Transactions larger than this are refused ("oversized data").
inline constexpr size_t kMaxTxSize = 32 * 1024;
// Reorganisations deeper than this are not re-injected (the pool would replay a whole chain).
inline constexpr uint64_t kMaxReorgDepth = 64;

struct PoolStats {
  size_t pending = 0;
  size_t queued = 0;
};

// Content: each account's transactions in nonce order.
struct Content {
  std::map<Address, std::vector<Transaction>> pending;
  std::map<Address, std::vector<Transaction>> queued;
};

// InspectText summarises a transaction as the txpool inspection shows it:
// "<to>: <value> wei + <gas> gas × <price> wei" ("contract creation: ..." without a recipient).
std::string InspectText(const Transaction& tx);

class TxPool {
 public:
  // The pool starts at the chain's current head, loads the journal (when configured) and follows
  // ChainHeadEvents on mux from a thread of its own. mux may be null (no events either way).
  TxPool(const Config& config, ChainConfig chainConfig, std::shared_ptr<ChainReader> chain,
         std::shared_ptr<TypeMux> mux);
  ~TxPool();
  TxPool(const TxPool&) = delete;
  TxPool& operator=(const TxPool&) = delete;

  // Stop ends the head-following thread and closes the journal; later additions fail.
  void Stop();

  AddResult AddLocal(const Transaction& tx);
  AddResult AddRemote(const Transaction& tx);
  std::vector<AddResult> AddRemotes(const std::vector<Transaction>& txs);
  // AddLocalAccount treats addr's transactions as local from now on.
  void AddLocalAccount(const Address& addr);

  // Reset moves the pool from its current head to newHead (what a ChainHeadEvent does).
  void Reset(const Header& newHead);

  std::optional<Transaction> Get(const Hash& hash) const;
  // PendingNonce: the next nonce of addr counting its pending transactions.
  uint64_t PendingNonce(const Address& addr);
  // Pending: the executable transactions of every account, in nonce order.
  std::map<Address, Transactions> Pending() const;
  Content GetContent() const;
  PoolStats Stats() const;
  // Locals: the transactions of local accounts, pending and queued.
  std::vector<Transaction> Locals() const;

  void SetGasPrice(const uint256& price);
  uint256 GasPrice() const;

  // EvictExpired drops the queued transactions of remote accounts idle for longer than the
  // lifetime (the pool's own thread calls it every minute).
  void EvictExpired(std::chrono::steady_clock::time_point now);

 private:
  struct Entry {
    TransactionPtr tx;
    Address from;
  };
  using Clock = std::chrono::steady_clock;

  AddResult add(const Transaction& tx, bool local);
  AddResult addLocked(TransactionPtr tx, bool local, std::set<Address>& dirty);
  AddResult validateTx(const Transaction& tx, const Address& from, bool local);
  // checkRules: the checks a transaction passes on its own under rules_ (type, fee caps,
  // intrinsic gas, init code size), as the pool's error kinds.
  AddResult checkRules(const Transaction& tx) const;
  // checkLimits: whether the pool has room for a newcomer (not a replacement of a pending one).
  AddResult checkLimits(const Transaction& tx, const Address& from, bool local);
  // room: how many more of addr's transactions may be announced now.
  size_t room(const Address& addr) const;
  AddResult enqueueTx(const Hash& hash, const TransactionPtr& tx, const Address& from);
  void promoteTx(const Address& from, const TransactionPtr& tx);
  void promoteExecutables(const std::vector<Address>& accounts);
  void enforceQueueLimit();
  // pruneStale drops what the head state rules out for addr (used nonces, transactions its
  // balance or the block gas limit no longer allow) and returns what a strict list invalidated
  // on the way (still valid, no longer executable).
  Transactions pruneStale(const Address& addr, TxList& list, bool pending);
  void demote(const TransactionPtr& tx, const Address& from);
  void demoteUnexecutables();
  void removeTx(const Hash& hash);
  void forget(const Transaction& tx);  // drop from the lookup and the price order
  void resetLocked(const Header& newHead);
  std::vector<TransactionPtr> reorgDropped(const Header& oldHead, const Header& newHead);
  bool isLocal(const Address& addr) const { return locals_.contains(addr); }
  uint64_t stateNonce(const Address& addr);
  uint64_t pendingNonce(const Address& addr);
  void post(const TransactionPtr& tx);
  std::vector<Transaction> localsLocked() const;
  void loop();

  const Config config_;
  const ChainConfig chainConfig_;
  std::shared_ptr<ChainReader> chain_;
  std::shared_ptr<TypeMux> mux_;
  std::shared_ptr<TypeMuxSubscription> headSub_;

  mutable std::mutex mu_;
  bool stopped_ = false;
  uint256 gasPrice_;
  Signer signer_ = Signer::Homestead();
  TxRules rules_;                  // of the block after head_
  std::optional<uint256> baseFee_;  // of the block after head_, from London
  Header head_;
  std::unique_ptr<state::StateDB> currentState_;
  uint64_t currentMaxGas_ = 0;
  std::unordered_map<Address, uint64_t, KeyedHasher> pendingNonces_;

  std::set<Address> locals_;
  std::map<Address, TxList> pending_;
  std::map<Address, TxList> queue_;
  std::unordered_map<Address, Clock::time_point, KeyedHasher> beats_;
  std::unordered_map<Hash, Entry> all_;
  PricedList priced_;
  size_t pendingLen_ = 0;  // transactions in pending_
  size_t queuedLen_ = 0;   // transactions in queue_

  std::unique_ptr<Journal> journal_;
  std::thread loop_;
};

}  // namespace eth::txpool
