/*
 * Runs the pool behind one mutex: lower-case helpers expect mu_ to be held, while the public
 * methods and add take it themselves, and since std::mutex is not recursive a helper must not call
 * back into those. A new nonce is validated and put in queue_ first, then promoteExecutables moves
 * consecutive nonces to pending_ and announces them; only a replacement of a pending transaction
 * goes there directly. all_ indexes both sets by hash, priced_ orders the remote ones for
 * eviction, and pendingLen_ and queuedLen_ must change with every move between lists. A new head
 * swaps the state and rules, then demotes and promotes against them.
 */
#include "ethlib/core/txpool/tx_pool.h"

#include <algorithm>
#include <unordered_set>

#include "ethlib/core/chain_events.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/core/tx_events.h"
#include "ethlib/core/txpool/fees.h"
#include "ethlib/log/logger.h"

namespace eth::txpool {

namespace {
constexpr auto kEvictionInterval = std::chrono::minutes(1);
}  // namespace

std::string InspectText(const Transaction& tx) {
  const std::string fees = tx.Value().ToDecimal() + " wei + " + tx.Gas().ToDecimal() + " gas × " +
                           tx.GasPrice().ToDecimal() + " wei";
  if (!tx.To()) return "contract creation: " + fees;
  return tx.To()->HexPrefixed() + ": " + fees;
}

// The order of the steps matters: the head state must be in place before the journal is loaded,
// because every loaded transaction is validated against it, and the thread starts last so that it
// finds the pool fully set up.
TxPool::TxPool(const Config& config, ChainConfig chainConfig, std::shared_ptr<ChainReader> chain,
               std::shared_ptr<TypeMux> mux)
    : config_(config.Sanitized()), chainConfig_(std::move(chainConfig)), chain_(std::move(chain)),
      mux_(std::move(mux)), gasPrice_(config_.priceLimit) {
  for (const auto& a : config_.locals) {
    log::Info("Setting new local account", "address", a.HexPrefixed());
    locals_.insert(a);
  }
  {
    std::lock_guard lock(mu_);
    resetLocked(chain_->CurrentBlock().Header());
  }
  if (!config_.journal.empty()) {
    journal_ = std::make_unique<Journal>(config_.journal);
    // mu_ must not be held here, since the callback goes through add, which locks it. Loaded
    // transactions count as local, and one the pool refuses is reported back to the journal as
    // false.
    auto loaded = journal_->Load([this](const Transaction& tx) { return add(tx, true).has_value(); });
    if (!loaded) log::Warn("Failed to load transaction journal", "err", loaded.error().message);
    std::lock_guard lock(mu_);
    // Rewrites the journal from what the pool now holds, so entries refused during the load are
    // not carried along.
    if (auto s = journal_->Rotate(localsLocked()); !s) {
      log::Warn("Failed to rotate transaction journal", "err", s.error().message);
    }
  }
  if (mux_) headSub_ = mux_->Subscribe<ChainHeadEvent>();
  loop_ = std::thread([this] { loop(); });
}

TxPool::~TxPool() { Stop(); }

// Sets the flag under the lock, then releases it before joining, because loop needs mu_ to read
// the flag and would otherwise never finish. The journal is closed after the join, when the thread
// can no longer rotate it. A second call returns at the flag, which lets the destructor follow an
// explicit Stop.
void TxPool::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (headSub_) headSub_->Unsubscribe();
  if (loop_.joinable()) loop_.join();
  std::lock_guard lock(mu_);
  if (journal_) journal_->Close();
  log::Info("Transaction pool stopped");
}

// Sleeps until a head event or the nearer of two deadlines, then does whatever is due. Reset and
// EvictExpired lock mu_ themselves, so the lock is held here only for reading stopped_ and for the
// rotation.
void TxPool::loop() {
  auto nextEviction = Clock::now() + kEvictionInterval;
  auto nextJournal = Clock::now() + config_.rejournal;
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
    }
    const auto now = Clock::now();
    const auto wake = std::min(nextEviction, nextJournal);
    // Negative when a deadline has already passed; the lower bound of 1 ms below turns that into a
    // short wait.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
    std::optional<TypeMuxEvent> ev;
    if (headSub_) {
      ev = headSub_->NextFor(std::max(wait, std::chrono::milliseconds(1)));
      if (!ev && headSub_->Closed()) return;
    } else {
      // Without a mux only the timers run; wake at least once a second to notice Stop.
      std::this_thread::sleep_for(std::clamp(wait, std::chrono::milliseconds(1), std::chrono::milliseconds(1000)));
    }
    if (ev) {
      // The pointer form of any_cast gives null for another event type instead of throwing, so
      // other events are ignored.
      if (auto* head = std::any_cast<ChainHeadEvent>(&ev->data)) Reset(head->block.Header());
    }
    if (Clock::now() >= nextEviction) {
      EvictExpired(Clock::now());
      nextEviction = Clock::now() + kEvictionInterval;
    }
    if (Clock::now() >= nextJournal) {
      std::lock_guard lock(mu_);
      // Stop may have been called since the check at the top of the loop, so the flag is read
      // again under the lock.
      if (journal_ && !stopped_) {
        if (auto s = journal_->Rotate(localsLocked()); !s) {
          log::Warn("Failed to rotate local tx journal", "err", s.error().message);
        }
      }
      nextJournal = Clock::now() + config_.rejournal;
    }
  }
}

// ---- admission ----

AddResult TxPool::AddLocal(const Transaction& tx) { return add(tx, true); }
AddResult TxPool::AddRemote(const Transaction& tx) { return add(tx, false); }

// Holds the lock for the whole batch, so results match txs by index and either all or none of them
// report a closed pool.
std::vector<AddResult> TxPool::AddRemotes(const std::vector<Transaction>& txs) {
  std::vector<AddResult> results;
  results.reserve(txs.size());
  std::lock_guard lock(mu_);
  for (const auto& tx : txs) {
    if (stopped_) {
      results.push_back(PoolErr(ErrorKind::kPoolClosed));
      continue;
    }
    // Promoted one by one: a sender's next nonce in the batch is then executable, not queued
    // behind the one before it (and counted against the account's queue).
    std::set<Address> dirty;
    results.push_back(addLocked(std::make_shared<const Transaction>(tx), false, dirty));
    promoteExecutables({dirty.begin(), dirty.end()});
  }
  return results;
}

void TxPool::AddLocalAccount(const Address& addr) {
  std::lock_guard lock(mu_);
  locals_.insert(addr);
}

// Copies tx into shared ownership, admits it, and promotes its sender before the lock is released,
// so no reader sees an executable transaction still waiting in the queue for lack of promotion.
AddResult TxPool::add(const Transaction& tx, bool local) {
  std::lock_guard lock(mu_);
  if (stopped_) return PoolErr(ErrorKind::kPoolClosed);
  std::set<Address> dirty;
  auto r = addLocked(std::make_shared<const Transaction>(tx), local, dirty);
  promoteExecutables({dirty.begin(), dirty.end()});
  return r;
}

// Needs mu_ held. The checks run from the cheap lookups to the state-dependent ones, and the pool
// changes only after validation and limits have passed. A sender whose transaction went into the
// queue is added to dirty, and the caller has to promote it; a pending replacement is announced
// here and leaves dirty alone.
AddResult TxPool::addLocked(TransactionPtr tx, bool local, std::set<Address>& dirty) {
  const Hash hash = tx->Hash();
  if (all_.contains(hash)) {
    log::Trace("Discarding already known transaction", "hash", hash.HexPrefixed());
    return std::unexpected(TxPoolError{ErrorKind::kAlreadyKnown, std::string(Text(ErrorKind::kAlreadyKnown)) +
                                                                     ": " + hash.Hex()});
  }
  if (tx->Type() == kBlobTxType) return PoolErr(ErrorKind::kBlobTxRefused);
  if (!signer_.Accepts(tx->Type())) return PoolErr(ErrorKind::kTxTypeNotSupported);
  auto from = signer_.Sender(*tx);
  if (!from) return PoolErr(ErrorKind::kInvalidSender);
  // A transaction submitted as remote is still treated as local when its sender is already marked
  // so.
  local = local || isLocal(*from);
  if (auto v = validateTx(*tx, *from, local); !v) {
    log::Trace("Discarding invalid transaction", "hash", hash.HexPrefixed(), "err", v.error().message);
    return v;
  }
  auto pendingList = pending_.find(*from);
  // A replacement takes no extra slot, so it skips checkLimits, which only concerns newcomers.
  const bool replacesPending = pendingList != pending_.end() && pendingList->second.Overlaps(*tx);
  if (!replacesPending) {
    if (auto r = checkLimits(*tx, *from, local); !r) {
      log::Trace("Discarding transaction over the pool's limits", "hash", hash.HexPrefixed(), "err", r.error().message);
      return r;
    }
  }
  // A full pool makes room by evicting the cheapest remote transactions, unless the newcomer is
  // remote and no better than them.
  const size_t capacity = config_.globalSlots + config_.globalQueue;
  if (all_.size() >= capacity) {
    if (!local && priced_.Underpriced(*tx)) {
      log::Trace("Discarding underpriced transaction", "hash", hash.HexPrefixed(), "price", tx->GasPrice());
      return PoolErr(ErrorKind::kUnderpriced);
    }
    // Makes room for the newcomer as well: with a capacity of 100 and 100 held, 100 - 100 + 1 = 1
    // is dropped, leaving 99 before the insertion.
    for (const auto& drop : priced_.Discard(all_.size() - capacity + 1)) {
      log::Trace("Discarding freshly underpriced transaction", "hash", drop->Hash().HexPrefixed());
      removeTx(drop->Hash());
    }
  }
  // A transaction with the nonce of a pending one replaces it in place when it pays enough.
  if (replacesPending) {
    auto [inserted, old] = pending_.at(*from).Add(tx, config_.priceBump);
    if (!inserted) return PoolErr(ErrorKind::kReplaceUnderpriced);
    // The old transaction leaves the lookup and the price order, but pendingLen_ stays as it is
    // because the nonce is still occupied.
    if (old) forget(*old);
    all_[hash] = Entry{tx, *from};
    if (!local) priced_.Put(tx);
    beats_[*from] = Clock::now();
    log::Trace("Pooled new executable transaction", "hash", hash.HexPrefixed(), "from", from->HexPrefixed());
    post(tx);
  } else {
    if (auto q = enqueueTx(hash, tx, *from); !q) return q;
    if (!local) priced_.Put(tx);
    dirty.insert(*from);
  }
  // Reached only once the transaction is in, so a refused local submission does not mark its
  // sender as local.
  if (local) locals_.insert(*from);
  // While the journal is being loaded it is not open yet; the rotation after the load writes
  // every local transaction anyway.
  if (local && journal_ && journal_->Active()) {
    // A journal failure is only logged: the transaction stays in the pool and the caller still
    // gets success.
    if (auto s = journal_->Insert(*tx); !s) log::Warn("Failed to journal local transaction", "err", s.error().message);
  }
  return {};
}

// Checks the transaction against the head state and the next block's rules, without changing the
// pool. resetLocked must have set currentState_, currentMaxGas_, baseFee_ and rules_ before.
AddResult TxPool::validateTx(const Transaction& tx, const Address& from, bool local) {
  if (tx.Size() > kMaxTxSize) return PoolErr(ErrorKind::kOversizedData);
  // Values are unsigned in this encoding, so the negative-value refusal cannot arise here.
  if (GasLimitOf(tx) > currentMaxGas_) return PoolErr(ErrorKind::kGasLimit);
  if (!local && OrderingPrice(tx) < gasPrice_) return PoolErr(ErrorKind::kUnderpriced);
  // A fee cap below the next block's base fee could not be included there: forwarding it to
  // the consensus node would only have it refused without the sender learning why.
  if (baseFee_ && tx.GasFeeCap() < *baseFee_) return PoolErr(ErrorKind::kFeeCapBelowBaseFee);
  // The account's current nonce is still usable: with a state nonce of 7, a transaction with nonce
  // 6 is refused and one with 7 passes. Higher nonces pass too and may wait in the queue.
  if (stateNonce(from) > tx.Nonce()) return PoolErr(ErrorKind::kNonceTooLow);
  // The balance is widened to 512 bits for the comparison with MaxCost; a balance exactly equal to
  // the cost is enough.
  if (ToUint512(currentState_->GetBalance(from)) < MaxCost(tx)) return PoolErr(ErrorKind::kInsufficientFunds);
  return checkRules(tx);
}

// A nonce up to the sender's next pending one counts as executable and needs announcement room; a
// higher one leaves a gap and is measured against the queue limits. With a next nonce of 5, nonce
// 5 takes the first path and nonce 6 the second.
AddResult TxPool::checkLimits(const Transaction& tx, const Address& from, bool local) {
  if (tx.Nonce() <= pendingNonce(from)) {
    // Executable now: refused while there is no room to announce it, rather than taken and
    // held back unannounced where the sender cannot tell it from a lost one.
    if (room(from) == 0) return PoolErr(ErrorKind::kPoolOverflow);
    return {};
  }
  auto queued = queue_.find(from);
  if (local || (queued != queue_.end() && queued->second.Overlaps(tx))) return {};  // no newcomer to the queue
  if (queued != queue_.end() && queued->second.Len() >= config_.accountQueue) {
    return PoolErr(ErrorKind::kAccountQueueFull);
  }
  if (queuedLen_ >= config_.globalQueue) return PoolErr(ErrorKind::kPoolOverflow);
  return {};
}

// Takes the larger of the pool's free slots and the account's unused share, so a full pool still
// serves an account below its share. With 100 global slots, 98 pending, an account share of 16 and
// 3 held, that is max(2, 13) = 13. The comparisons before each subtraction keep the unsigned
// values from wrapping.
size_t TxPool::room(const Address& addr) const {
  if (isLocal(addr)) return SIZE_MAX;
  auto it = pending_.find(addr);
  const size_t have = it == pending_.end() ? 0 : it->second.Len();
  const size_t global = config_.globalSlots > pendingLen_ ? config_.globalSlots - pendingLen_ : 0;
  const size_t own = config_.accountSlots > have ? config_.accountSlots - have : 0;
  return std::max(global, own);
}

AddResult TxPool::checkRules(const Transaction& tx) const {
  auto s = CheckTransaction(tx, rules_);
  if (s) return {};
  // The failure arrives as text, so it is matched against the known messages; one that matches
  // none keeps its text under kInvalidTx.
  const std::string& m = s.error().message;
  if (m == kErrTxTypeNotSupported) return PoolErr(ErrorKind::kTxTypeNotSupported);
  if (m == kErrTxIntrinsicGas) return PoolErr(ErrorKind::kIntrinsicGas);
  if (m == kErrTipAboveFeeCap) return PoolErr(ErrorKind::kTipAboveFeeCap);
  return std::unexpected(TxPoolError{ErrorKind::kInvalidTx, m});
}

// Puts tx in the sender's non-strict queue list, where gaps are allowed, and is used both for
// newcomers and for demoted transactions. The lookup entry is written only on success.
AddResult TxPool::enqueueTx(const Hash& hash, const TransactionPtr& tx, const Address& from) {
  auto it = queue_.try_emplace(from, false).first;
  auto [inserted, old] = it->second.Add(tx, config_.priceBump);
  if (!inserted) {
    // try_emplace may just have created this list, and queue_ should not keep empty ones.
    if (it->second.Empty()) queue_.erase(it);
    return PoolErr(ErrorKind::kReplaceUnderpriced);
  }
  if (old) {
    forget(*old);
  } else {
    // Counts only a newly occupied nonce; a replacement leaves the queue the same length.
    ++queuedLen_;
  }
  all_[hash] = Entry{tx, from};
  // Keeps an existing beat: queueing alone does not count as activity, so an account cannot put
  // off expiry by adding more future nonces. Promotion and pending replacement do refresh it.
  beats_.try_emplace(from, Clock::now());
  return {};
}

// Moves a transaction the caller has already taken out of the queue list into the strict pending
// list. The caller settles queuedLen_; this method counts only the pending side. The lookup entry
// made on queueing stays valid.
void TxPool::promoteTx(const Address& from, const TransactionPtr& tx) {
  auto it = pending_.try_emplace(from, true).first;
  auto [inserted, old] = it->second.Add(tx, config_.priceBump);
  if (!inserted) {
    // The pending one with this nonce pays better: the newcomer goes.
    forget(*tx);
    return;
  }
  if (old) {
    forget(*old);
  } else {
    ++pendingLen_;
  }
  beats_[from] = Clock::now();
  pendingNonces_[from] = tx->Nonce() + 1;
  post(tx);
}

void TxPool::post(const TransactionPtr& tx) {
  if (mux_) (void)mux_->Post(TxPreEvent{*tx});
}

// ---- promotion and limits ----

void TxPool::promoteExecutables(const std::vector<Address>& accounts) {
  for (const auto& addr : accounts) {
    auto it = queue_.find(addr);
    if (it == queue_.end()) continue;
    TxList& list = it->second;
    // Pruning, promotion and the account cap all shorten the list, and none of them adds to it, so
    // one difference at the end settles queuedLen_ for all three.
    const size_t before = list.Len();
    (void)pruneStale(addr, list, false);
    // What finds no room waits in the queue, unannounced, until a new head drains the pending.
    for (const auto& tx : list.Ready(pendingNonce(addr), room(addr))) promoteTx(addr, tx);
    if (!isLocal(addr)) {
      for (const auto& tx : list.Cap(config_.accountQueue)) {
        log::Trace("Removed cap-exceeding queued transaction", "hash", tx->Hash().HexPrefixed());
        forget(*tx);
      }
    }
    queuedLen_ -= before - list.Len();
    if (list.Empty()) queue_.erase(it);
  }
  enforceQueueLimit();
}

// Cuts highest nonces first within an account, since the lower ones are nearer to execution. With
// a limit of 1024 and 1030 queued, 6 must go: if the idlest account holds 4 it loses all of them,
// and a next one holding 5 keeps 5 - 2 = 3. Local accounts are passed over, so the queue can stay
// above the limit.
void TxPool::enforceQueueLimit() {
  if (queuedLen_ <= config_.globalQueue) return;
  // Drop from the accounts heard from least recently.
  std::vector<std::pair<Clock::time_point, Address>> byBeat;
  for (const auto& [addr, list] : queue_) {
    if (isLocal(addr)) continue;
    auto beat = beats_.find(addr);
    // An account without a beat gets the clock's epoch, which places it ahead of accounts with
    // later beats.
    byBeat.emplace_back(beat == beats_.end() ? Clock::time_point{} : beat->second, addr);
  }
  std::sort(byBeat.begin(), byBeat.end());
  size_t drop = queuedLen_ - config_.globalQueue;
  for (const auto& [beat, addr] : byBeat) {
    if (drop == 0) break;
    TxList& list = queue_.at(addr);
    const size_t keep = list.Len() > drop ? list.Len() - drop : 0;
    for (const auto& tx : list.Cap(keep)) {
      forget(*tx);
      --drop;
      --queuedLen_;
    }
    if (list.Empty()) queue_.erase(addr);
  }
}

void TxPool::EvictExpired(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Addresses are collected first because erasing from queue_ inside the range loop would
  // invalidate its iterator.
  std::vector<Address> stale;
  for (const auto& [addr, list] : queue_) {
    if (isLocal(addr)) continue;
    auto beat = beats_.find(addr);
    if (beat == beats_.end() || now - beat->second > config_.lifetime) stale.push_back(addr);
  }
  for (const auto& addr : stale) {
    queuedLen_ -= queue_.at(addr).Len();
    for (const auto& tx : queue_.at(addr).Flatten()) forget(*tx);
    queue_.erase(addr);
    // The beat is kept while the account still has pending transactions.
    if (!pending_.contains(addr)) beats_.erase(addr);
  }
}

// ---- removal ----

void TxPool::forget(const Transaction& tx) {
  // Taken before the erase, because all_ may hold the last reference to the transaction.
  const Hash hash = tx.Hash();
  all_.erase(hash);
  priced_.Remove(hash);
}

void TxPool::removeTx(const Hash& hash) {
  auto entry = all_.find(hash);
  if (entry == all_.end()) return;
  // Copies of the pointer and the address are needed because forget erases the entry they come
  // from.
  const TransactionPtr tx = entry->second.tx;
  const Address from = entry->second.from;
  forget(*tx);
  if (auto it = pending_.find(from); it != pending_.end()) {
    auto [removed, invalids] = it->second.Remove(*tx);
    if (removed) {
      // Covers the removed transaction and the later nonces the strict list gave up. With 5, 6, 7
      // and 8 pending, removing 6 takes 3 off the count, sends 7 and 8 to the queue and sets the
      // next nonce back to 6.
      pendingLen_ -= 1 + invalids.size();
      if (it->second.Empty()) pending_.erase(it);
      // The later nonces are no longer executable; they wait in the queue again.
      for (const auto& later : invalids) demote(later, from);
      if (pendingNonces_.contains(from) && pendingNonces_[from] > tx->Nonce()) pendingNonces_[from] = tx->Nonce();
      return;
    }
  }
  if (auto it = queue_.find(from); it != queue_.end()) {
    if (it->second.Remove(*tx).first) --queuedLen_;
    if (it->second.Empty()) queue_.erase(it);
  }
}

// Works on either kind of list and forgets what it drops, but leaves the length counters to the
// caller, which compares the list's length before and after. A non-strict list yields no
// invalidated transactions.
Transactions TxPool::pruneStale(const Address& addr, TxList& list, bool pending) {
  for (const auto& tx : list.Forward(stateNonce(addr))) {
    log::Trace(pending ? "Removed old pending transaction" : "Removed old queued transaction", "hash",
               tx->Hash().HexPrefixed());
    forget(*tx);
  }
  auto [drops, invalids] = list.Filter(currentState_->GetBalance(addr), currentMaxGas_);
  for (const auto& tx : drops) {
    log::Trace(pending ? "Removed unpayable pending transaction" : "Removed unpayable queued transaction",
               "hash", tx->Hash().HexPrefixed());
    forget(*tx);
  }
  // A structured binding names part of a pair, so without std::move the return would copy the
  // list.
  return std::move(invalids);
}

// The caller has already taken tx out of the pending list and accounts for pendingLen_; enqueueTx
// adds to queuedLen_.
void TxPool::demote(const TransactionPtr& tx, const Address& from) {
  log::Trace("Demoting pending transaction", "hash", tx->Hash().HexPrefixed());
  // A better-paying queued transaction with the same nonce wins; this one is then dropped.
  if (!enqueueTx(tx->Hash(), tx, from)) forget(*tx);
}

// Applies the new head's state to every pending list. Demotion writes only to queue_, so the
// iterator into pending_ stays valid throughout.
void TxPool::demoteUnexecutables() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    const Address addr = it->first;
    TxList& list = it->second;
    const uint64_t nonce = stateNonce(addr);
    const size_t before = list.Len();
    const Transactions invalids = pruneStale(addr, list, true);
    for (const auto& tx : invalids) demote(tx, addr);
    // Invalidated ones were taken out of the list before the enqueueing above counted them.
    // A gap at the account's nonce (a transaction dropped by the new head's state) makes the
    // whole run wait again.
    if (!list.Empty() && !list.Get(nonce)) {
      // If the state nonce is 5 and the list starts at 6, nothing in it can execute, so Cap(0)
      // empties it and the whole run moves to the queue.
      for (const auto& tx : list.Cap(0)) demote(tx, addr);
    }
    pendingLen_ -= before - list.Len();
    if (list.Empty()) {
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- following the head ----

void TxPool::Reset(const Header& newHead) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  resetLocked(newHead);
}

// Needs mu_ held. The dropped blocks are gathered while head_ still names the old head, and state,
// rules, signer and base fee are all replaced before reinjection, because addLocked validates
// against them.
void TxPool::resetLocked(const Header& newHead) {
  std::vector<TransactionPtr> reinject;
  const bool haveHead = currentState_ != nullptr;
  if (haveHead && head_.Hash() != newHead.parentHash) reinject = reorgDropped(head_, newHead);

  auto state = chain_->StateAt(newHead.root);
  if (!state) {
    log::Error("Failed to reset txpool state", "err", state.error().message);
    // head_ is left unchanged too, so the next reset compares its block with the head the state
    // really belongs to.
    if (currentState_) return;  // keep following the previous head
    // No state at all yet: an empty world refuses every transaction for want of funds, which
    // is sound until a head with a readable state arrives.
    state = std::make_unique<state::StateDB>();
  }
  head_ = newHead;
  currentState_ = std::move(*state);
  // These nonces were counted on the old state; until they are rebuilt below, pendingNonce falls
  // back to the new state's nonce.
  pendingNonces_.clear();
  currentMaxGas_ = newHead.gasLimit;
  // The next block's time is not known yet; it is at least one second after the head's.
  const uint64_t next = newHead.number + 1, nextTime = newHead.time + 1;
  rules_ = TxRulesAt(chainConfig_, next, nextTime);
  signer_ = rules_.MakeSigner();
  baseFee_ = chainConfig_.IsLondon(next) ? std::optional(CalcBaseFee(newHead)) : std::nullopt;

  std::set<Address> dirty;
  // Refusals are expected and ignored, for instance for a transaction the pool already holds.
  // dirty is not used afterwards, because every queued account is promoted below.
  for (const auto& tx : reinject) (void)addLocked(tx, false, dirty);

  demoteUnexecutables();
  // LastNonce needs a non-empty list, which holds here because demoteUnexecutables erased the
  // empty ones.
  for (const auto& [addr, list] : pending_) pendingNonces_[addr] = list.LastNonce() + 1;
  std::vector<Address> accounts;
  accounts.reserve(queue_.size());
  // Promotion erases emptied lists from queue_, so it works from a copy of the addresses.
  for (const auto& [addr, list] : queue_) accounts.push_back(addr);
  promoteExecutables(accounts);
}

// Walks both branches back to their common ancestor and returns what only the old one contained.
// With the old head at 10, the new one at 12 and a fork after 9, blocks 12 and 11 are stepped
// first, then both blocks numbered 10, and the walk ends at 9 where the hashes agree.
std::vector<TransactionPtr> TxPool::reorgDropped(const Header& oldHead, const Header& newHead) {
  const uint64_t oldNum = oldHead.number, newNum = newHead.number;
  if (const uint64_t depth = oldNum > newNum ? oldNum - newNum : newNum - oldNum; depth > kMaxReorgDepth) {
    log::Debug("Skipping deep transaction reorg", "depth", depth);
    return {};
  }
  auto rem = chain_->GetBlock(oldHead.Hash(), oldNum);
  auto add = chain_->GetBlock(newHead.Hash(), newNum);
  if (!rem || !add) {
    log::Error("Unrooted chain seen by tx pool", "old", oldHead.Hash().HexPrefixed(), "new", newHead.Hash().HexPrefixed());
    return {};
  }
  Transactions discarded, included;
  auto step = [&](std::optional<Block>& b, Transactions& into) {
    into.insert(into.end(), b->Transactions().begin(), b->Transactions().end());
    // Moves to the parent; the genesis block has none, so the walk ends there with an empty block,
    // which is treated as an unrooted chain.
    b = b->Number() == 0 ? std::nullopt : chain_->GetBlock(b->ParentHash(), b->Number() - 1);
  };
  while (rem && add && rem->Number() > add->Number()) step(rem, discarded);
  while (rem && add && add->Number() > rem->Number()) step(add, included);
  while (rem && add && rem->Hash() != add->Hash()) {
    step(rem, discarded);
    step(add, included);
  }
  if (!rem || !add) {
    log::Error("Unrooted chain seen by tx pool", "old", oldHead.Hash().HexPrefixed(), "new", newHead.Hash().HexPrefixed());
    return {};
  }
  std::unordered_set<Hash> inNew;
  for (const auto& tx : included) inNew.insert(tx->Hash());
  std::vector<TransactionPtr> out;
  for (const auto& tx : discarded) {
    if (!inNew.contains(tx->Hash())) out.push_back(tx);
  }
  return out;
}

// ---- reads ----

uint64_t TxPool::stateNonce(const Address& addr) { return currentState_->GetNonce(addr); }

// An account without an entry has no counted pending transactions, so its next nonce is the
// state's.
uint64_t TxPool::pendingNonce(const Address& addr) {
  auto it = pendingNonces_.find(addr);
  return it != pendingNonces_.end() ? it->second : stateNonce(addr);
}

uint64_t TxPool::PendingNonce(const Address& addr) {
  std::lock_guard lock(mu_);
  return pendingNonce(addr);
}

std::optional<Transaction> TxPool::Get(const Hash& hash) const {
  std::lock_guard lock(mu_);
  auto it = all_.find(hash);
  if (it == all_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the pool drops the transaction.
  return *it->second.tx;
}

std::map<Address, Transactions> TxPool::Pending() const {
  std::lock_guard lock(mu_);
  std::map<Address, Transactions> out;
  for (const auto& [addr, list] : pending_) out[addr] = list.Flatten();
  return out;
}

Content TxPool::GetContent() const {
  std::lock_guard lock(mu_);
  Content c;
  auto copy = [](const TxList& list) {
    std::vector<Transaction> v;
    for (const auto& tx : list.Flatten()) v.push_back(*tx);
    return v;
  };
  for (const auto& [addr, list] : pending_) c.pending[addr] = copy(list);
  for (const auto& [addr, list] : queue_) c.queued[addr] = copy(list);
  return c;
}

PoolStats TxPool::Stats() const {
  std::lock_guard lock(mu_);
  return {pendingLen_, queuedLen_};
}

// Lists pending_ before queue_, so an account's executable transactions come ahead of its waiting
// ones.
std::vector<Transaction> TxPool::localsLocked() const {
  std::vector<Transaction> out;
  for (const auto* set : {&pending_, &queue_}) {
    for (const auto& [addr, list] : *set) {
      if (!isLocal(addr)) continue;
      for (const auto& tx : list.Flatten()) out.push_back(*tx);
    }
  }
  return out;
}

std::vector<Transaction> TxPool::Locals() const {
  std::lock_guard lock(mu_);
  return localsLocked();
}

void TxPool::SetGasPrice(const uint256& price) {
  std::lock_guard lock(mu_);
  gasPrice_ = price;
  // Transactions admitted as local were never put in priced_, so a higher threshold does not touch
  // them. Removing a pending one sends its sender's later nonces back to the queue.
  for (const auto& tx : priced_.DiscardBelow(price)) removeTx(tx->Hash());
  log::Info("Transaction pool price threshold updated", "price", price);
}

uint256 TxPool::GasPrice() const {
  std::lock_guard lock(mu_);
  return gasPrice_;
}

}  // namespace eth::txpool
