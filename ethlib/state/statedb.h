#pragma once
// StateDB: the mutable world state of one block being executed. Accounts are cached as objects;
// every change is journalled so that a call frame can be undone back to a snapshot. Finalise
// closes a transaction (self-destructs and, under EIP-158, touched empty accounts are deleted);
// IntermediateRoot and Commit push the cached changes into the tries.

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/keyed_hash.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/types/log.h"
#include "ethlib/state/database.h"

namespace eth::state {

using Log = eth::Log;

// Addresses and storage slots are chosen by contract code and senders: the tables keyed by them
// hash with a per-process key, so no one can make their keys share a bucket. That hash costs
// more than the rest of a look-up, so these tables keep each key's hash beside it rather than
// hashing every key again as they grow or walk a bucket (libstdc++ stores the hash codes of a
// hasher that is not declared noexcept).
struct StoredKeyedHasher {
  template <typename K>
  size_t operator()(const K& k) const {  // not noexcept, see above
    return KeyedHasher{}(k);
  }
};
using Uint256Hasher = StoredKeyedHasher;
using Storage = std::unordered_map<uint256, uint256, StoredKeyedHasher>;

class StateObject;
struct Slot;
using SlotEntry = std::pair<const uint256, Slot>;

class StateDB {
 public:
  // Opens the state at root in db. A null db is an empty world held only in memory (roots
  // cannot be computed then).
  static Result<std::unique_ptr<StateDB>> Open(const Hash& root, std::shared_ptr<Database> db);
  explicit StateDB(std::shared_ptr<Database> db = nullptr);
  ~StateDB();
  StateDB(const StateDB&) = delete;
  StateDB& operator=(const StateDB&) = delete;

  // Copy is a deep, independent copy of the state including uncommitted changes, logs and
  // refund; its journal is empty.
  std::unique_ptr<StateDB> Copy() const;

  // The first database error met while reading; reads return zero values after it.
  const std::optional<Error>& DatabaseError() const { return dbErr_; }

  // ---- Accounts ----
  bool Exist(const Address& a);
  // Empty: no code, zero nonce and zero balance (EIP-161), or nonexistent.
  bool Empty(const Address& a);
  uint256 GetBalance(const Address& a);
  uint64_t GetNonce(const Address& a);
  CodePtr GetCode(const Address& a);
  size_t GetCodeSize(const Address& a);
  Hash GetCodeHash(const Address& a);  // zero hash for a nonexistent account
  uint256 GetState(const Address& a, const uint256& key);
  // The value at the start of the current transaction (for net gas metering).
  uint256 GetCommittedState(const Address& a, const uint256& key);
  // Both values of a slot with one look-up of the account (net gas metering reads the two
  // together).
  struct SlotValues {
    uint256 current;
    uint256 committed;
  };
  SlotValues GetStateAndCommitted(const Address& a, const uint256& key);
  // SLOAD and SSTORE from Berlin on: the slot's values, and whether it was cold before this
  // access, which leaves it warm (EIP-2929, journalled). One look-up serves all three.
  struct SlotAccess {
    uint256 current;
    uint256 committed;
    bool cold = false;
  };
  SlotAccess AccessSlot(const Address& a, const uint256& key);
  bool HasSuicided(const Address& a);
  // Whether a holds any storage (committed, or written and not cleared since).
  bool HasStorage(const Address& a);

  void AddBalance(const Address& a, const uint256& amount);
  void SubBalance(const Address& a, const uint256& amount);
  void SetBalance(const Address& a, const uint256& amount);
  void SetNonce(const Address& a, uint64_t nonce);
  void SetCode(const Address& a, Bytes code);
  void SetState(const Address& a, const uint256& key, const uint256& value);
  // CreateAccount makes a fresh account at a, keeping the balance of any account there before.
  void CreateAccount(const Address& a);
  // Suicide marks a for deletion at the end of the transaction and zeroes its balance.
  bool Suicide(const Address& a);
  // Touch marks a as touched without changing it (a zero-value transfer).
  void Touch(const Address& a);
  // With this on, a touch of the precompile at 0x03 survives the revert that undoes it (Yellow
  // Paper appendix K, as the conformance suite expects it from Istanbul on).
  void SetKeepRipemdTouch(bool on) { keepRipemdTouch_ = on; }

  // ---- EIP-2929 access list (journalled; cleared by Finalise) ----
  // Each returns true when the address or slot was not in the list before. A slot's warmth is
  // kept in its account's storage entry (see state_object.h); only slots of accounts that do
  // not exist when warmed (an EIP-2930 list may name any) are kept apart.
  bool AddAddressToAccessList(const Address& a);
  bool AddSlotToAccessList(const Address& a, const uint256& key);
  bool AddressInAccessList(const Address& a) const;
  bool SlotInAccessList(const Address& a, const uint256& key) const;

  // ---- EIP-1153 transient storage (journalled; cleared by Finalise) ----
  uint256 GetTransientState(const Address& a, const uint256& key) const;
  void SetTransientState(const Address& a, const uint256& key, const uint256& value);

  // ---- EIP-6780: accounts created by the running transaction (journalled) ----
  void MarkCreated(const Address& a);
  bool CreatedInTx(const Address& a) const { return created_.count(a) != 0; }

  // ---- Transaction scope ----
  void AddRefund(uint64_t gas);
  void SubRefund(uint64_t gas);
  uint64_t GetRefund() const { return refund_; }

  void Prepare(const Hash& txHash, const Hash& blockHash, unsigned txIndex);
  void SetBlockNumber(uint64_t n) { blockNumber_ = n; }
  void AddLog(Log log);
  const std::vector<Log>& GetLogs(const Hash& txHash) const;
  std::vector<Log> Logs() const;  // all logs, in order
  const Hash& TxHash() const { return thash_; }

  void SetRecordPreimages(bool on) { recordPreimages_ = on; }
  void AddPreimage(const Hash& hash, BytesView preimage);
  const std::unordered_map<Hash, Bytes>& Preimages() const { return preimages_; }

  int Snapshot();
  void RevertToSnapshot(int id);

  // Finalise ends a transaction: self-destructed accounts, and with deleteEmpty the touched empty
  // ones, are removed; the journal and refund are cleared.
  void Finalise(bool deleteEmpty);
  // IntermediateRoot finalises and returns the root the state has now.
  Result<Hash> IntermediateRoot(bool deleteEmpty);
  // Commit finalises, writes the tries and code to the database and returns the root.
  Result<Hash> Commit(bool deleteEmpty);

  // Every live account with its storage as currently seen (tests and dumps).
  std::vector<Address> CachedAddresses() const;
  // The storage slots written or read through this state for a (tests and dumps).
  Storage CachedStorage(const Address& a) const;

 private:
  friend class StateObject;
  struct JournalEntry;
  struct Reverter;
  StateObject* get(const Address& a);        // live object or null
  StateObject* getOrNew(const Address& a);   // creates when absent
  StateObject* createObject(const Address& a);
  // The entry of key in o with its values read (from the storage trie when not cached).
  SlotEntry& slot(StateObject* o, const uint256& key);
  void load(StateObject* o, SlotEntry& e);
  // Marks e warm for this transaction (journalled); true when it was cold.
  bool warm(const Address& a, SlotEntry& e);
  bool warmWithoutAccount(const Address& a, const uint256& key) const;
  // Whether the last journal entry is the warming of e, with no snapshot after it.
  bool warmedLast(const SlotEntry& e) const;
  void forgetRemembered() {
    lastObject_ = nullptr;
    lastSlot_ = nullptr;
    lastDirtyCount_ = nullptr;
  }
  void journalDirty(const Address& a);
  void noteDbError(const Error& e);
  Status updateTries();

  std::shared_ptr<Database> db_;
  std::unique_ptr<Trie> trie_;
  std::unordered_map<Address, std::unique_ptr<StateObject>, StoredKeyedHasher> objects_;
  std::unordered_set<Address, StoredKeyedHasher> objectsPending_;  // finalised and not yet in the trie
  std::optional<Error> dbErr_;

  std::vector<JournalEntry> journal_;  // typed entries, see statedb.cpp
  std::unordered_map<Address, int, StoredKeyedHasher> dirties_;  // journal entries per address
  std::vector<std::pair<int, size_t>> snapshots_;  // id, journal length
  int nextSnapshot_ = 0;

  uint64_t refund_ = 0;
  Hash thash_, bhash_;
  uint64_t txIndex_ = 0;
  uint64_t blockNumber_ = 0;
  std::map<Hash, std::vector<Log>> logs_;
  std::vector<Hash> logOrder_;
  uint64_t logSize_ = 0;

  // What was looked up last, since running code asks about its own account over and over and
  // SSTORE writes the slot it has just read: the live object, the slot with its object, the dirty
  // count. Forgotten whenever an object may be replaced, removed or deleted, or a count erased.
  StateObject* lastObject_ = nullptr;
  StateObject* lastSlotObject_ = nullptr;
  SlotEntry* lastSlot_ = nullptr;
  Address lastDirtyAddr_;
  int* lastDirtyCount_ = nullptr;

  // Numbers the transactions this state has run; a slot is warm while its mark equals it.
  uint64_t txNumber_ = 1;
  std::unordered_set<Address, StoredKeyedHasher> accessList_;  // warm addresses
  // The address found in the list last: running code asks about its own account over and over.
  // Cleared whenever an address leaves the list.
  Address lastAccessAddr_;
  bool lastAccessValid_ = false;
  using AccessSlots = std::unordered_set<uint256, StoredKeyedHasher>;
  // Warm slots of accounts that did not exist when warmed: the entry of an account created
  // later does not carry them, so slot look-ups ask here too while this is not empty.
  std::unordered_map<Address, AccessSlots, StoredKeyedHasher> warmWithoutAccount_;
  std::unordered_map<Address, Storage, StoredKeyedHasher> transient_;
  std::unordered_set<Address, StoredKeyedHasher> created_;

  bool keepRipemdTouch_ = false;
  bool recordPreimages_ = false;
  std::unordered_map<Hash, Bytes> preimages_;
};

}  // namespace eth::state
