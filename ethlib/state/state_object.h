#pragma once
// StateObject: one cached account of a StateDB. Each storage slot read or written through the
// state has one entry holding everything the interpreter asks about it: the value now, the value
// at the start of the running transaction (net gas metering), and whether the transaction has
// accessed it (EIP-2929), so SLOAD and SSTORE answer with a single look-up.

#include <memory>
#include <vector>

#include "ethlib/state/statedb.h"

namespace eth::state {

struct Slot {
  uint256 committed;  // the value at the start of the running transaction
  uint256 current;    // the value now
  // Warm while this equals the state's transaction number: ending a transaction cools every
  // slot at once by moving to the next number.
  uint64_t warmIn = 0;
  bool known = false;    // the values are read; a slot an access list warmed may not be yet
  bool written = false;  // on the written list: the running transaction wrote it
  bool unsaved = false;  // on the unsaved list: committed is not in the storage trie yet
};
using SlotEntry = std::pair<const uint256, Slot>;
// Entries are never erased while their object lives, so the lists and the journal may point at
// them (the nodes of an unordered_map stay in place as it grows).
using Slots = std::unordered_map<uint256, Slot, StoredKeyedHasher>;

class StateObject {
 public:
  StateObject(const Address& a, const Account& data) : address(a), data(data) {}
  std::unique_ptr<StateObject> Clone() const;

  bool Empty() const;
  // The entry for key, created (without values) when absent.
  SlotEntry& Entry(const uint256& key) { return *storage.try_emplace(key).first; }
  // Records a write of the running transaction to e.
  void MarkWritten(SlotEntry& e) {
    if (e.second.written) return;
    e.second.written = true;
    written.push_back(&e);
  }

  Address address;
  Account data;
  CodePtr code;  // null until read
  bool dirtyCode = false;
  bool suicided = false;
  bool deleted = false;  // removed by Finalise; kept so the trie copy is not read again
  bool storageChanged = false;  // the storage trie holds updates not yet committed

  Slots storage;
  std::vector<SlotEntry*> written;  // slots the running transaction wrote
  std::vector<SlotEntry*> unsaved;  // slots finalised but not yet written to the storage trie
  std::unique_ptr<Trie> storageTrie;  // opened on first use
};

}  // namespace eth::state
