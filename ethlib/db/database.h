#pragma once
// The key-value store seam: the chain database, trie nodes and everything else persisted go through
// KeyValueStore, so tests can run on memory and the node on LevelDB with the same code.

#include <memory>
#include <optional>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace eth::db {

// Iterator walks the entries of a store in ascending key order. It starts before the first entry:
// call Next() before reading Key()/Value(). Views stay valid until the next call to Next().
class Iterator {
 public:
  virtual ~Iterator() = default;
  virtual bool Next() = 0;
  virtual BytesView Key() const = 0;
  virtual BytesView Value() const = 0;
  // The first failure met while iterating; Next() returns false once one happened.
  virtual Status Error() const = 0;
};

// Batch gathers writes and applies them all at once, or none of them.
class Batch {
 public:
  virtual ~Batch() = default;
  virtual void Put(BytesView key, BytesView value) = 0;
  virtual void Delete(BytesView key) = 0;
  // Bytes of keys and values queued so far, so callers can flush large batches early.
  virtual size_t ValueSize() const = 0;
  virtual Status Write() = 0;
  virtual void Reset() = 0;
};

// KeyValueStore is safe for concurrent use by several threads.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  // An absent key is an empty optional; an error means the store could not answer.
  virtual Result<std::optional<Bytes>> Get(BytesView key) const = 0;
  virtual Result<bool> Has(BytesView key) const = 0;
  virtual Status Put(BytesView key, BytesView value) = 0;
  virtual Status Delete(BytesView key) = 0;
  virtual std::unique_ptr<Batch> NewBatch() = 0;
  // Entries whose key starts with prefix (all entries for an empty prefix), in key order.
  virtual std::unique_ptr<Iterator> NewIterator(BytesView prefix = {}) const = 0;
  // Releases the store; later calls fail with "database closed". Closing twice is harmless.
  virtual Status Close() = 0;
};

inline constexpr const char* kErrClosed = "database closed";

}  // namespace eth::db
