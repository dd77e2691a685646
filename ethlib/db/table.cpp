/*
 * Presents a slice of a shared store as a store of its own: keys get a fixed prefix on the way in
 * and lose it when an iterator returns them, while values and errors pass through unchanged.
 * Batches and iterators wrap those of the underlying store.
 */
#include "ethlib/db/table.h"

namespace eth::db {

namespace {

class TableBatch : public Batch {
 public:
  TableBatch(std::unique_ptr<Batch> batch, BytesView prefix)
      : batch_(std::move(batch)), prefix_(ToBytes(prefix)) {}
  void Put(BytesView key, BytesView value) override {
    batch_->Put(Concat(prefix_, key), value);
    // Counts the caller's key without the prefix: putting "k" = "1" under "a-" adds 2, though the
    // stored key has three bytes.
    size_ += key.size() + value.size();
  }
  void Delete(BytesView key) override {
    batch_->Delete(Concat(prefix_, key));
    size_ += key.size();
  }
  size_t ValueSize() const override { return size_; }
  Status Write() override { return batch_->Write(); }
  void Reset() override {
    batch_->Reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<Batch> batch_;
  Bytes prefix_;
  size_t size_ = 0;
};

class TableIterator : public Iterator {
 public:
  TableIterator(std::unique_ptr<Iterator> it, size_t strip) : it_(std::move(it)), strip_(strip) {}
  bool Next() override { return it_->Next(); }
  BytesView Key() const override { return it_->Key().subspan(strip_); }
  BytesView Value() const override { return it_->Value(); }
  Status Error() const override { return it_->Error(); }

 private:
  std::unique_ptr<Iterator> it_;
  size_t strip_;
};

}  // namespace

Result<std::optional<Bytes>> Table::Get(BytesView k) const { return db_.Get(key(k)); }
Result<bool> Table::Has(BytesView k) const { return db_.Has(key(k)); }
Status Table::Put(BytesView k, BytesView value) { return db_.Put(key(k), value); }
Status Table::Delete(BytesView k) { return db_.Delete(key(k)); }

std::unique_ptr<Batch> Table::NewBatch() {
  return std::make_unique<TableBatch>(db_.NewBatch(), prefix_);
}

std::unique_ptr<Iterator> Table::NewIterator(BytesView prefix) const {
  // Only the table's own prefix is cut off: scanning "a" in table "t" walks "ta" and returns "a1"
  // for "ta1".
  return std::make_unique<TableIterator>(db_.NewIterator(key(prefix)), prefix_.size());
}

}  // namespace eth::db
