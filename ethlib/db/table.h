#pragma once
// Table is a view of a store in which every key carries a fixed prefix, so several users can share
// one database without their keys meeting.

#include <string>

#include "ethlib/db/database.h"

namespace eth::db {

class Table : public KeyValueStore {
 public:
  // The table does not own db; db must outlive it.
  Table(KeyValueStore& db, std::string prefix) : db_(db), prefix_(ToBytes(prefix)) {}

  Result<std::optional<Bytes>> Get(BytesView key) const override;
  Result<bool> Has(BytesView key) const override;
  Status Put(BytesView key, BytesView value) override;
  Status Delete(BytesView key) override;
  std::unique_ptr<Batch> NewBatch() override;
  // Keys come back without the table's prefix.
  std::unique_ptr<Iterator> NewIterator(BytesView prefix = {}) const override;
  // The underlying store stays open: it belongs to whoever opened it.
  Status Close() override { return {}; }

 private:
  Bytes key(BytesView k) const { return Concat(prefix_, k); }

  KeyValueStore& db_;
  Bytes prefix_;
};

}  // namespace eth::db
