#pragma once
// StateObject: one cached account of a StateDB, with its storage in three layers: values as
// stored in the trie (origin), values finalised by earlier transactions but not yet written to
// the trie (pending), and values written by the running transaction (dirty).

#include <memory>

#include "ethlib/state/statedb.h"

namespace eth::state {

class StateObject {
 public:
  StateObject(const Address& a, const Account& data) : address(a), data(data) {}
  std::unique_ptr<StateObject> Clone() const;

  bool Empty() const;

  Address address;
  Account data;
  CodePtr code;  // null until read
  bool dirtyCode = false;
  bool suicided = false;
  bool deleted = false;  // removed by Finalise; kept so the trie copy is not read again
  bool storageChanged = false;  // the storage trie holds updates not yet committed

  Storage origin;
  Storage pending;
  Storage dirty;
  std::unique_ptr<Trie> storageTrie;  // opened on first use
};

}  // namespace eth::state
