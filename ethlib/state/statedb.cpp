/*
 * Caches accounts and storage slots over the tries and records how to undo each transaction's
 * changes. Look-ups go through get and slot, which load from the tries on first use; changes leave
 * journal entries holding the old values, which RevertToSnapshot undoes newest first. Finalise
 * ends a transaction by settling the written slots and dropping the journal. updateTries then
 * carries finalised accounts into the tries, and IntermediateRoot or Commit returns the root.
 * Remembered pointers to the last object, slot and dirty count shorten repeated look-ups and must
 * be forgotten before their targets go away.
 */
#include "ethlib/state/statedb.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"
#include "ethlib/state/state_object.h"

namespace eth::state {

namespace {
const std::vector<Log> kNoLogs;

// The remembered-entry checks on the SLOAD and SSTORE path compare addresses every time: three
// loads a side instead of a call to memcmp.
template <typename T>
inline T loadAt(const Address& x, size_t at) {
  T v;
  std::memcpy(&v, x.data() + at, sizeof v);
  return v;
}
inline bool sameAddress(const Address& x, const Address& y) {
  static_assert(Address::kSize == 20);
  return ((loadAt<uint64_t>(x, 0) ^ loadAt<uint64_t>(y, 0)) |
          (loadAt<uint64_t>(x, 8) ^ loadAt<uint64_t>(y, 8)) |
          (loadAt<uint32_t>(x, 16) ^ loadAt<uint32_t>(y, 16))) == 0;
}
}  // namespace

// The journal's entries, one type per kind of change, each holding what undoing it needs.
namespace journal {
struct CreateObject { Address addr; };
// Owns the replaced object, so its slots keep their addresses and older WarmSlot entries that
// point into it stay valid until they are undone.
struct ResetObject { Address addr; std::unique_ptr<StateObject> prev; };
struct Suicide { Address addr; bool prev; uint256 prevBalance; };
struct Balance { Address addr; uint256 prev; };
struct Nonce { Address addr; uint64_t prev; };
struct Storage { Address addr; uint256 key, prev; };
// A write that directly follows the warming of its slot: one entry undoes both, so SSTORE of a
// cold slot journals no more than it did before slots had warmth.
struct WarmedStorage { Address addr; uint256 key, prev; };
struct Code { Address addr; CodePtr prevCode; Hash prevHash; bool prevDirty; };
struct Touch { Address addr; };
struct Refund { uint64_t prev; };
struct AddLog { Hash txHash; };
struct AddPreimage { Hash hash; };
struct AccessListAddress { Address addr; };
struct AccessListSlot { Address addr; uint256 key; };  // a slot of an absent account
// Points straight at the slot, so undoing needs no look-up. Entries are undone newest first, so
// the object holding the slot is still there when this one is reached.
struct WarmSlot { SlotEntry* slot; };
struct TransientStorage { Address addr; uint256 key, prev; };
struct Created { Address addr; };
}  // namespace journal

// One undo record. An entry that sets dirtied must be paired with one journalDirty call, because
// RevertToSnapshot takes one count back for it; refunds, logs, preimages and access marks leave it
// empty.
struct StateDB::JournalEntry {
  template <typename C>
  JournalEntry(C&& c, const std::optional<Address>& d) : change(std::forward<C>(c)), dirtied(d) {}
  // Builds the change where it will live: the SLOAD and SSTORE path copies no entry through the
  // stack.
  template <typename C, typename... Args>
  JournalEntry(std::in_place_type_t<C> kind, const std::optional<Address>& d, Args&&... fields)
      : change(kind, std::forward<Args>(fields)...), dirtied(d) {}

  std::variant<journal::CreateObject, journal::ResetObject, journal::Suicide, journal::Balance,
               journal::Nonce, journal::Storage, journal::WarmedStorage, journal::Code,
               journal::Touch, journal::Refund, journal::AddLog, journal::AddPreimage,
               journal::AccessListAddress, journal::AccessListSlot, journal::WarmSlot,
               journal::TransientStorage, journal::Created>
      change;
  // The account whose dirty count the change raised (changes to accounts only).
  std::optional<Address> dirtied;
};

namespace {
// The one account whose touch survives a revert: main-net block 2675119 touched the precompile
// at 0x03 in a call that ran out of gas, and the clients of the time kept the touch, so the empty
// account was deleted; the conformance suite keeps that behaviour (Yellow Paper, appendix K).
const Address kRipemd = [] {
  Address a;
  a[19] = 3;
  return a;
}();
}  // namespace

// Copies the slots and then rebuilds both lists from the flags, since the old lists point into
// this object's map and not the copy's. The lists may come out in another order, which does not
// matter as each slot is on a list at most once.
std::unique_ptr<StateObject> StateObject::Clone() const {
  auto o = std::make_unique<StateObject>(address, data);
  o->code = code;
  o->dirtyCode = dirtyCode;
  o->suicided = suicided;
  o->deleted = deleted;
  o->storageChanged = storageChanged;
  o->storage = storage;
  for (auto& e : o->storage) {
    if (e.second.written) o->written.push_back(&e);
    if (e.second.unsaved) o->unsaved.push_back(&e);
  }
  if (storageTrie) o->storageTrie = storageTrie->Copy();
  return o;
}

bool StateObject::Empty() const {
  return data.nonce == 0 && data.balance.IsZero() && data.codeHash == kEmptyCodeHash;
}

StateDB::StateDB(std::shared_ptr<Database> db) : db_(std::move(db)) {}
StateDB::~StateDB() = default;

Result<std::unique_ptr<StateDB>> StateDB::Open(const Hash& root, std::shared_ptr<Database> db) {
  auto s = std::make_unique<StateDB>(db);
  if (db) {
    auto t = db->OpenTrie(root);
    if (!t) return std::unexpected(t.error());
    s->trie_ = std::move(*t);
  } else if (root != kEmptyRootHash && !root.IsZero()) {
    return Err("no database to open state root " + root.HexPrefixed());
  }
  return s;
}

// The journal and snapshots are not copied, so the copy cannot revert to a point before it was
// made. Remembered pointers stay behind too, since they refer to this state's objects.
std::unique_ptr<StateDB> StateDB::Copy() const {
  auto s = std::make_unique<StateDB>(db_);
  if (trie_) s->trie_ = trie_->Copy();
  s->objects_.reserve(objects_.size());
  for (const auto& [a, o] : objects_) s->objects_.emplace(a, o->Clone());
  s->objectsPending_ = objectsPending_;
  s->dbErr_ = dbErr_;
  // Uncommitted changes of the running transaction must still be finalised in the copy.
  for (const auto& [a, n] : dirties_) s->dirties_.emplace(a, 1);
  s->refund_ = refund_;
  s->thash_ = thash_;
  s->bhash_ = bhash_;
  s->txIndex_ = txIndex_;
  s->blockNumber_ = blockNumber_;
  s->logs_ = logs_;
  s->logOrder_ = logOrder_;
  s->logSize_ = logSize_;
  s->recordPreimages_ = recordPreimages_;
  s->keepRipemdTouch_ = keepRipemdTouch_;
  s->preimages_ = preimages_;
  // The cloned slots carry warmIn numbers, which mean warm only against the same transaction
  // number.
  s->txNumber_ = txNumber_;
  s->accessList_ = accessList_;
  s->warmWithoutAccount_ = warmWithoutAccount_;
  s->transient_ = transient_;
  s->created_ = created_;
  return s;
}

// Keeps the first error only. Getters have no way to return one, so they answer as if the value
// were absent or zero, and IntermediateRoot and Commit refuse to give a root afterwards.
void StateDB::noteDbError(const Error& e) {
  if (!dbErr_) dbErr_ = e;
}

// Returns the cached object, or reads the account from the trie and caches it; null means absent,
// deleted or unreadable. Loading changes no state, so nothing is journalled.
StateObject* StateDB::get(const Address& a) {
  if (lastObject_ && sameAddress(lastObject_->address, a)) return lastObject_;
  auto it = objects_.find(a);
  if (it != objects_.end()) {
    // The trie may still hold the account until updateTries runs, so a deleted object must hide it
    // rather than fall through to the read below.
    if (it->second->deleted) return nullptr;
    return lastObject_ = it->second.get();
  }
  if (!trie_) return nullptr;
  auto enc = trie_->Get(a.View());
  if (!enc) {
    noteDbError(enc.error());
    return nullptr;
  }
  if (enc->empty()) return nullptr;
  auto acc = DecodeAccount(*enc);
  if (!acc) {
    noteDbError(acc.error());
    return nullptr;
  }
  auto o = std::make_unique<StateObject>(a, *acc);
  auto* p = o.get();
  objects_.emplace(a, std::move(o));
  return lastObject_ = p;
}

StateObject* StateDB::createObject(const Address& a) {
  auto o = std::make_unique<StateObject>(a, Account());
  auto* p = o.get();
  // The remembered object or slot may belong to the account about to be replaced.
  forgetRemembered();
  auto it = objects_.find(a);
  if (it == objects_.end()) {
    // A trie copy that was never read still counts as an existing account to replace.
    journal_.push_back({journal::CreateObject{a}, a});
    objects_.emplace(a, std::move(o));
  } else {
    // Slots the transaction warmed stay warm in the new account (their values do not: its
    // storage starts empty). A revert brings the old object back with its own marks.
    for (const auto& [k, v] : it->second->storage)
      if (v.warmIn == txNumber_) p->storage[k].warmIn = txNumber_;
    journal_.push_back({journal::ResetObject{a, std::move(it->second)}, a});
    it->second = std::move(o);
  }
  journalDirty(a);
  return p;
}

StateObject* StateDB::getOrNew(const Address& a) {
  if (auto* o = get(a)) return o;
  return createObject(a);
}

// Counts the journalled changes of each account, so a revert that undoes them all removes its
// dirty mark. Repeated changes to one account skip the look-up: three in a row on a fresh account
// look it up once and bring the count to 3.
void StateDB::journalDirty(const Address& a) {
  if (lastDirtyCount_ && sameAddress(lastDirtyAddr_, a)) {
    ++*lastDirtyCount_;
    return;
  }
  int& n = dirties_[a];
  ++n;
  lastDirtyAddr_ = a;
  lastDirtyCount_ = &n;
}

bool StateDB::Exist(const Address& a) { return get(a) != nullptr; }

bool StateDB::Empty(const Address& a) {
  auto* o = get(a);
  return !o || o->Empty();
}

uint256 StateDB::GetBalance(const Address& a) {
  auto* o = get(a);
  return o ? o->data.balance : uint256();
}

uint64_t StateDB::GetNonce(const Address& a) {
  auto* o = get(a);
  return o ? o->data.nonce : 0;
}

// Absent accounts and failed reads answer with shared empty code. A failed read is not cached, so
// o->code stays null and a later call tries again.
CodePtr StateDB::GetCode(const Address& a) {
  static const CodePtr kEmpty = std::make_shared<const Bytes>();
  auto* o = get(a);
  if (!o) return kEmpty;
  if (o->code) return o->code;
  if (o->data.codeHash == kEmptyCodeHash || !db_) {
    o->code = kEmpty;
    return o->code;
  }
  auto c = db_->ReadCode(o->data.codeHash);
  if (!c) {
    noteDbError(c.error());
    return kEmpty;
  }
  o->code = *c;
  return o->code;
}

size_t StateDB::GetCodeSize(const Address& a) { return GetCode(a)->size(); }

Hash StateDB::GetCodeHash(const Address& a) {
  auto* o = get(a);
  return o ? o->data.codeHash : Hash();
}

uint256 StateDB::GetCommittedState(const Address& a, const uint256& key) {
  auto* o = get(a);
  return o ? slot(o, key).second.committed : uint256();
}

// Finds or creates the slot's entry, loads its values unless they are known, and remembers it, so
// the usual read followed by a write of the same slot costs one look-up.
SlotEntry& StateDB::slot(StateObject* o, const uint256& key) {
  if (lastSlot_ && lastSlotObject_ == o && lastSlot_->first == key) return *lastSlot_;
  SlotEntry& e = o->Entry(key);
  if (!e.second.known) load(o, e);
  lastSlotObject_ = o;
  lastSlot_ = &e;
  return e;
}

void StateDB::load(StateObject* o, SlotEntry& e) {
  // A failed read leaves zero values behind; the error is kept and no root is computed after it.
  Slot& s = e.second;
  // Set before reading, so the early returns below count as a read value of zero and a failed read
  // is not tried again.
  s.known = true;
  // A new account has the empty root, so its slots read as zero without opening a trie, even where
  // an older account had storage.
  if (!db_ || o->data.storageRoot == kEmptyRootHash) return;
  if (!o->storageTrie) {
    auto t = db_->OpenStorageTrie(o->address, o->data.storageRoot);
    if (!t) return noteDbError(t.error());
    o->storageTrie = std::move(*t);
  }
  auto k = e.first.ToBigEndian();
  auto enc = o->storageTrie->Get(BytesView(k.data(), 32));
  if (!enc) return noteDbError(enc.error());
  if (enc->empty()) return;
  auto item = rlp::Decode(*enc);
  if (!item) return noteDbError(item.error());
  auto val = rlp::ToBytes(*item);
  if (!val) return noteDbError(val.error());
  s.committed = s.current = uint256::FromBigEndian(*val);
}

uint256 StateDB::GetState(const Address& a, const uint256& key) {
  auto* o = get(a);
  return o ? slot(o, key).second.current : uint256();
}

StateDB::SlotValues StateDB::GetStateAndCommitted(const Address& a, const uint256& key) {
  auto* o = get(a);
  if (!o) return {};
  const Slot& s = slot(o, key).second;
  return {s.current, s.committed};
}

// Returns both values and warms the slot in one step, cold meaning it was not warm before. The
// address is added ahead of the slot, so WarmSlot ends up last in the journal, where a following
// SetState looks for it.
StateDB::SlotAccess StateDB::AccessSlot(const Address& a, const uint256& key) {
  auto* o = get(a);
  if (!o) return {{}, {}, AddSlotToAccessList(a, key)};
  AddAddressToAccessList(a);  // as AddSlotToAccessList does
  SlotEntry& e = slot(o, key);
  return {e.second.current, e.second.committed, warm(a, e)};
}

bool StateDB::HasStorage(const Address& a) {
  auto* o = get(a);
  if (!o) return false;
  if (o->data.storageRoot != kEmptyRootHash) return true;
  for (const SlotEntry* e : o->unsaved)
    if (!e->second.committed.IsZero()) return true;
  for (const SlotEntry* e : o->written)
    if (!e->second.current.IsZero()) return true;
  return false;
}

bool StateDB::HasSuicided(const Address& a) {
  auto* o = get(a);
  return o && o->suicided;
}

void StateDB::AddBalance(const Address& a, const uint256& amount) {
  auto* o = getOrNew(a);
  if (amount.IsZero()) {
    // A zero transfer still touches the account, which matters for EIP-158 deletion.
    Touch(a);
    return;
  }
  SetBalance(a, o->data.balance + amount);
}

// Unlike AddBalance, a zero amount here journals no touch, though an absent account is still
// created.
void StateDB::SubBalance(const Address& a, const uint256& amount) {
  auto* o = getOrNew(a);
  if (amount.IsZero()) return;
  SetBalance(a, o->data.balance - amount);
}

void StateDB::SetBalance(const Address& a, const uint256& amount) {
  auto* o = getOrNew(a);
  journal_.push_back({journal::Balance{a, o->data.balance}, a});
  journalDirty(a);
  o->data.balance = amount;
}

// Marks the account dirty without changing it, so that Finalise visits it and can delete it if
// empty. With keepRipemdTouch_ set, a first touch of kRipemd brings the count to 2; undoing its
// entry leaves 1, and the mark stays.
void StateDB::Touch(const Address& a) {
  if (!get(a)) return;
  journal_.push_back({journal::Touch{a}, a});
  journalDirty(a);
  // A dirty mark outside the journal: no revert takes it back.
  if (keepRipemdTouch_ && a == kRipemd) journalDirty(a);
}

void StateDB::SetNonce(const Address& a, uint64_t nonce) {
  auto* o = getOrNew(a);
  journal_.push_back({journal::Nonce{a, o->data.nonce}, a});
  journalDirty(a);
  o->data.nonce = nonce;
}

void StateDB::SetCode(const Address& a, Bytes code) {
  auto* o = getOrNew(a);
  GetCode(a);
  journal_.push_back({journal::Code{a, o->code, o->data.codeHash, o->dirtyCode}, a});
  journalDirty(a);
  o->data.codeHash = Keccak256(code);
  o->code = std::make_shared<const Bytes>(std::move(code));
  o->dirtyCode = true;
}

void StateDB::SetState(const Address& a, const uint256& key, const uint256& value) {
  auto* o = getOrNew(a);
  SlotEntry& e = slot(o, key);  // SSTORE has just read it: both look-ups are remembered ones
  if (e.second.current == value) return;
  if (warmedLast(e)) {
    // Turns the warming's entry into one that undoes both, leaving the journal's length as it was.
    // The old entry named no account, so dirtied is filled in to match the journalDirty call
    // below.
    journal_.back().change.emplace<journal::WarmedStorage>(a, key, e.second.current);
    journal_.back().dirtied = a;
  } else {
    journal_.emplace_back(std::in_place_type<journal::Storage>, a, a, key, e.second.current);
  }
  journalDirty(a);
  e.second.current = value;
  // A revert does not take this mark back: Finalise then finds the slot with its old value and
  // stores it again without effect.
  o->MarkWritten(e);
}

// An account already at this address is replaced with only its balance carried over; nonce, code
// and storage start afresh. The balance needs no journal entry of its own, because a revert drops
// the whole new object.
void StateDB::CreateAccount(const Address& a) {
  auto* prev = get(a);
  uint256 balance = prev ? prev->data.balance : uint256();
  auto* o = createObject(a);
  o->data.balance = balance;
}

// Only marks the account and empties its balance: it stays readable until Finalise deletes it. A
// second call journals the flag as true, so undoing it leaves the first in force.
bool StateDB::Suicide(const Address& a) {
  auto* o = get(a);
  if (!o) return false;
  journal_.push_back({journal::Suicide{a, o->suicided, o->data.balance}, a});
  journalDirty(a);
  o->suicided = true;
  o->data.balance = {};
  return true;
}

void StateDB::AddRefund(uint64_t gas) {
  journal_.push_back({journal::Refund{refund_}, std::nullopt});
  refund_ += gas;
}

void StateDB::SubRefund(uint64_t gas) {
  journal_.push_back({journal::Refund{refund_}, std::nullopt});
  // Net gas metering never takes back more than it gave within a transaction; clamp regardless.
  refund_ = gas > refund_ ? 0 : refund_ - gas;
}

void StateDB::Prepare(const Hash& txHash, const Hash& blockHash, unsigned txIndex) {
  thash_ = txHash;
  bhash_ = blockHash;
  txIndex_ = txIndex;
}

void StateDB::AddLog(Log log) {
  journal_.push_back({journal::AddLog{thash_}, std::nullopt});
  log.txHash = thash_;
  log.blockHash = bhash_;
  log.txIndex = txIndex_;
  log.blockNumber = blockNumber_;
  // The index runs on across transactions, since Finalise does not reset logSize_; only a revert
  // lowers it.
  log.index = logSize_++;
  auto& list = logs_[thash_];
  if (list.empty()) logOrder_.push_back(thash_);
  list.push_back(std::move(log));
}

const std::vector<Log>& StateDB::GetLogs(const Hash& txHash) const {
  auto it = logs_.find(txHash);
  return it == logs_.end() ? kNoLogs : it->second;
}

std::vector<Log> StateDB::Logs() const {
  std::vector<Log> all;
  for (const auto& h : logOrder_) {
    auto it = logs_.find(h);
    if (it != logs_.end()) all.insert(all.end(), it->second.begin(), it->second.end());
  }
  return all;
}

void StateDB::AddPreimage(const Hash& hash, BytesView preimage) {
  if (!recordPreimages_ || preimages_.count(hash)) return;
  journal_.push_back({journal::AddPreimage{hash}, std::nullopt});
  preimages_.emplace(hash, ToBytes(preimage));
}

// Undoes one journal entry.
struct StateDB::Reverter {
  StateDB& s;
  // Looks in objects_ directly rather than through get, which would hide deleted objects, read the
  // trie and set the remembered pointer again during a revert.
  StateObject* obj(const Address& a) {
    auto f = s.objects_.find(a);
    return f == s.objects_.end() ? nullptr : f->second.get();
  }
  void operator()(journal::CreateObject& c) { s.objects_.erase(c.addr); }
  void operator()(journal::ResetObject& c) { s.objects_[c.addr] = std::move(c.prev); }
  void operator()(journal::Suicide& c) {
    if (auto* o = obj(c.addr)) {
      o->suicided = c.prev;
      o->data.balance = c.prevBalance;
    }
  }
  void operator()(journal::Balance& c) {
    if (auto* o = obj(c.addr)) o->data.balance = c.prev;
  }
  void operator()(journal::Nonce& c) {
    if (auto* o = obj(c.addr)) o->data.nonce = c.prev;
  }
  void operator()(journal::Storage& c) {
    if (auto* o = obj(c.addr)) o->Entry(c.key).second.current = c.prev;
  }
  void operator()(journal::WarmedStorage& c) {
    if (auto* o = obj(c.addr)) {
      Slot& v = o->Entry(c.key).second;
      v.current = c.prev;
      v.warmIn = 0;
    }
  }
  void operator()(journal::Code& c) {
    if (auto* o = obj(c.addr)) {
      o->code = c.prevCode;
      o->data.codeHash = c.prevHash;
      o->dirtyCode = c.prevDirty;
    }
  }
  void operator()(journal::Touch&) {}
  void operator()(journal::Refund& c) { s.refund_ = c.prev; }
  void operator()(journal::AddLog& c) {
    // Logs are undone newest first, so the one to remove is the last in its list, and a list that
    // empties was the last added to logOrder_.
    auto& list = s.logs_[c.txHash];
    list.pop_back();
    if (list.empty()) {
      s.logs_.erase(c.txHash);
      s.logOrder_.pop_back();
    }
    --s.logSize_;
  }
  void operator()(journal::AddPreimage& c) { s.preimages_.erase(c.hash); }
  void operator()(journal::AccessListAddress& c) {
    s.accessList_.erase(c.addr);
    // The remembered address may be the one erased; left valid, it would make the next access
    // count as warm.
    s.lastAccessValid_ = false;
  }
  void operator()(journal::AccessListSlot& c) {
    auto it = s.warmWithoutAccount_.find(c.addr);
    if (it == s.warmWithoutAccount_.end()) return;
    it->second.erase(c.key);
    if (it->second.empty()) s.warmWithoutAccount_.erase(it);
  }
  void operator()(journal::WarmSlot& c) { c.slot->second.warmIn = 0; }
  void operator()(journal::TransientStorage& c) {
    if (c.prev.IsZero())
      s.transient_[c.addr].erase(c.key);
    else
      s.transient_[c.addr][c.key] = c.prev;
  }
  void operator()(journal::Created& c) { s.created_.erase(c.addr); }
};

bool StateDB::AddAddressToAccessList(const Address& a) {
  if (lastAccessValid_ && sameAddress(lastAccessAddr_, a)) return false;
  bool added = accessList_.insert(a).second;
  if (added) journal_.push_back({journal::AccessListAddress{a}, std::nullopt});
  lastAccessAddr_ = a;
  lastAccessValid_ = true;
  return added;
}

// Returns true if this call warmed the slot. Slots warmed while the account was absent are still
// listed in warmWithoutAccount_ after it is created, so both places are checked.
bool StateDB::warm(const Address& a, SlotEntry& e) {
  if (e.second.warmIn == txNumber_) return false;
  if (!warmWithoutAccount_.empty() && warmWithoutAccount(a, e.first)) return false;
  e.second.warmIn = txNumber_;
  journal_.emplace_back(std::in_place_type<journal::WarmSlot>, std::nullopt, &e);
  return true;
}

// Tells whether SetState may fold its write into the warming's entry. With the warming as the
// sixth entry, a snapshot taken at length 5 allows it and one at length 6 does not, as reverting
// to the latter must keep the slot warm.
bool StateDB::warmedLast(const SlotEntry& e) const {
  if (journal_.empty()) return false;
  // A snapshot taken since must still be able to undo the write alone.
  if (!snapshots_.empty() && snapshots_.back().second >= journal_.size()) return false;
  const auto* w = std::get_if<journal::WarmSlot>(&journal_.back().change);
  return w && w->slot == &e;
}

bool StateDB::warmWithoutAccount(const Address& a, const uint256& key) const {
  auto it = warmWithoutAccount_.find(a);
  return it != warmWithoutAccount_.end() && it->second.count(key) != 0;
}

bool StateDB::AddSlotToAccessList(const Address& a, const uint256& key) {
  // A slot's account is warm with it; whether the account was warm before does not matter here.
  AddAddressToAccessList(a);
  // The values are read when the slot is first used, not here.
  if (auto* o = get(a)) return warm(a, o->Entry(key));
  if (!warmWithoutAccount_[a].insert(key).second) return false;
  journal_.push_back({journal::AccessListSlot{a, key}, std::nullopt});
  return true;
}

bool StateDB::AddressInAccessList(const Address& a) const { return accessList_.count(a) != 0; }

// Reads the cache only: an account still unread in the trie has no object that could hold a warm
// slot, and asking does not load it.
bool StateDB::SlotInAccessList(const Address& a, const uint256& key) const {
  auto it = objects_.find(a);
  if (it != objects_.end() && !it->second->deleted) {
    auto e = it->second->storage.find(key);
    if (e != it->second->storage.end() && e->second.warmIn == txNumber_) return true;
  }
  return warmWithoutAccount(a, key);
}

uint256 StateDB::GetTransientState(const Address& a, const uint256& key) const {
  auto it = transient_.find(a);
  if (it == transient_.end()) return {};
  auto v = it->second.find(key);
  return v == it->second.end() ? uint256() : v->second;
}

void StateDB::SetTransientState(const Address& a, const uint256& key, const uint256& value) {
  uint256 prev = GetTransientState(a, key);
  if (prev == value) return;
  journal_.push_back({journal::TransientStorage{a, key, prev}, std::nullopt});
  if (value.IsZero())
    transient_[a].erase(key);
  else
    transient_[a][key] = value;
}

void StateDB::MarkCreated(const Address& a) {
  if (!created_.insert(a).second) return;
  journal_.push_back({journal::Created{a}, std::nullopt});
}

// Records the journal's length under a new id. Finalise does not restart the ids, so one from a
// finished transaction matches nothing later.
int StateDB::Snapshot() {
  int id = nextSnapshot_++;
  snapshots_.emplace_back(id, journal_.size());
  return id;
}

// Ids rise along the list, so a binary search finds one. With snapshots 4, 5 and 6 at lengths 0, 3
// and 7, reverting to 5 forgets 5 and 6 and undoes entries until 3 remain.
void StateDB::RevertToSnapshot(int id) {
  auto it = std::lower_bound(snapshots_.begin(), snapshots_.end(), id,
                             [](const auto& s, int v) { return s.first < v; });
  if (it == snapshots_.end() || it->first != id) return;  // unknown: nothing to undo
  size_t target = it->second;
  snapshots_.erase(it, snapshots_.end());
  // Undoing can erase objects and dirty counts that the remembered pointers refer to.
  if (journal_.size() > target) forgetRemembered();
  while (journal_.size() > target) {
    JournalEntry& e = journal_.back();
    std::visit(Reverter{*this}, e.change);
    if (e.dirtied) {
      auto d = dirties_.find(*e.dirtied);
      if (d != dirties_.end() && --d->second == 0) dirties_.erase(d);
    }
    journal_.pop_back();
  }
}

// Only accounts with a dirty mark are visited, so an empty account nobody touched survives even
// with deleteEmpty. Deleted objects stay in objects_ to hide the trie's copy, and the accounts
// settled or deleted here go to objectsPending_ for the next root.
void StateDB::Finalise(bool deleteEmpty) {
  for (const auto& [a, n] : dirties_) {
    auto it = objects_.find(a);
    // Objects created by the journal and reverted since leave no dirty mark; be safe anyway.
    if (it == objects_.end() || it->second->deleted) continue;
    StateObject* o = it->second.get();
    if (o->suicided || (deleteEmpty && o->Empty())) {
      o->deleted = true;
    } else {
      for (SlotEntry* e : o->written) {
        Slot& v = e->second;
        v.committed = v.current;
        v.written = false;
        // Several transactions may write a slot before a root is computed; it is listed once, and
        // the last committed value is the one stored.
        if (!v.unsaved) {
          v.unsaved = true;
          o->unsaved.push_back(e);
        }
      }
      o->written.clear();
    }
    objectsPending_.insert(a);
  }
  dirties_.clear();
  journal_.clear();
  snapshots_.clear();
  refund_ = 0;
  forgetRemembered();
  ++txNumber_;  // every slot cools
  accessList_.clear();
  lastAccessValid_ = false;
  warmWithoutAccount_.clear();
  transient_.clear();
  created_.clear();
}

// Carries finalised accounts into the tries without committing them. An account's storage goes
// first, since its encoding contains the storage root.
Status StateDB::updateTries() {
  if (!trie_) {
    if (!db_) return Err("state has no database to compute a root");
    auto t = db_->OpenTrie(kEmptyRootHash);
    if (!t) return std::unexpected(t.error());
    trie_ = std::move(*t);
  }
  for (const auto& a : objectsPending_) {
    auto it = objects_.find(a);
    if (it == objects_.end()) continue;
    StateObject* o = it->second.get();
    if (o->deleted) {
      if (auto s = trie_->Update(a.View(), {}); !s) return s;
      continue;
    }
    if (!o->unsaved.empty()) {
      if (!o->storageTrie) {
        auto t = db_->OpenStorageTrie(a, o->data.storageRoot);
        if (!t) return std::unexpected(t.error());
        o->storageTrie = std::move(*t);
      }
      for (SlotEntry* e : o->unsaved) {
        auto key = e->first.ToBigEndian();
        const uint256& v = e->second.committed;
        // Zero slots are deleted rather than stored, which is why load takes a missing key as
        // zero.
        Bytes val = v.IsZero() ? Bytes() : rlp::EncodeUint(v);
        if (auto s = o->storageTrie->Update(BytesView(key.data(), 32), val); !s) return s;
        e->second.unsaved = false;
      }
      o->unsaved.clear();
      o->data.storageRoot = o->storageTrie->Root();
      o->storageChanged = true;
    }
    if (auto s = trie_->Update(a.View(), EncodeAccount(o->data)); !s) return s;
  }
  objectsPending_.clear();
  return {};
}

// Gives the root of the changes so far without committing the tries. It ends the running
// transaction on the way, so earlier snapshots can no longer be reverted to.
Result<Hash> StateDB::IntermediateRoot(bool deleteEmpty) {
  Finalise(deleteEmpty);
  if (dbErr_) return std::unexpected(*dbErr_);
  if (auto s = updateTries(); !s) return std::unexpected(s.error());
  return trie_->Root();
}

// Code, storage tries and preimages are written before the account trie, so an error on the way
// returns before the nodes that refer to them are committed.
Result<Hash> StateDB::Commit(bool deleteEmpty) {
  Finalise(deleteEmpty);
  if (dbErr_) return std::unexpected(*dbErr_);
  if (auto s = updateTries(); !s) return std::unexpected(s.error());
  for (auto& [a, o] : objects_) {
    if (o->deleted) continue;
    if (o->dirtyCode && o->code) {
      if (auto s = db_->WriteCode(o->data.codeHash, *o->code); !s) return std::unexpected(s.error());
      o->dirtyCode = false;
    }
    if (o->storageChanged && o->storageTrie) {
      auto r = o->storageTrie->Commit();
      if (!r) return std::unexpected(r.error());
      o->storageChanged = false;
    }
  }
  for (const auto& [h, pre] : preimages_)
    if (auto s = db_->WritePreimage(h, pre); !s) return std::unexpected(s.error());
  preimages_.clear();
  return trie_->Commit();
}

std::vector<Address> StateDB::CachedAddresses() const {
  std::vector<Address> out;
  for (const auto& [a, o] : objects_)
    if (!o->deleted) out.push_back(a);
  std::sort(out.begin(), out.end());
  return out;
}

// Slots an access list warmed but nobody read are left out, since their zero values need not be
// the stored ones.
Storage StateDB::CachedStorage(const Address& a) const {
  Storage s;
  auto it = objects_.find(a);
  if (it == objects_.end() || it->second->deleted) return s;
  for (const auto& [k, v] : it->second->storage)
    if (v.known) s.emplace(k, v.current);
  return s;
}

}  // namespace eth::state
