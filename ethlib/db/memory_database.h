#pragma once
// An in-memory KeyValueStore for tests and throw-away state.

#include <algorithm>
#include <map>
#include <shared_mutex>

#include "ethlib/db/database.h"

namespace eth::db {

// Orders owned and borrowed byte strings alike, so lookups need no copy of the key.
struct BytesLess {
  using is_transparent = void;
  bool operator()(BytesView a, BytesView b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

class MemoryDatabase : public KeyValueStore {
 public:
  Result<std::optional<Bytes>> Get(BytesView key) const override;
  Result<bool> Has(BytesView key) const override;
  Status Put(BytesView key, BytesView value) override;
  Status Delete(BytesView key) override;
  std::unique_ptr<Batch> NewBatch() override;
  std::unique_ptr<Iterator> NewIterator(BytesView prefix = {}) const override;
  Status Close() override;

  size_t Len() const;

 private:
  friend class MemoryBatch;
  struct Op {
    Bytes key;
    std::optional<Bytes> value;  // empty: delete
  };
  Status apply(std::vector<Op>& ops);

  mutable std::shared_mutex mu_;
  std::map<Bytes, Bytes, BytesLess> entries_;
  bool closed_ = false;
};

}  // namespace eth::db
