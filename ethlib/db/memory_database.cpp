/*
 * Keeps a sorted map of byte strings behind a reader-writer lock: lookups, and the copying done
 * for an iterator, share it, while writes and Close take it exclusively. A batch queues copies of
 * its operations without touching the map, then hands them to apply, which runs them all under one
 * hold of the lock, so readers see none or all of them. Once closed_ is set, lookups and writes
 * fail with kErrClosed, while a new iterator is simply empty.
 */
#include "ethlib/db/memory_database.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace eth::db {

namespace {

// The size test must come first: it keeps std::equal from reading past a key shorter than the
// prefix.
bool hasPrefix(const Bytes& key, BytesView prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// The iterator works on a snapshot taken when it is created, so writers never invalidate it.
class MemoryIterator : public Iterator {
 public:
  explicit MemoryIterator(std::vector<std::pair<Bytes, Bytes>> entries)
      : entries_(std::move(entries)) {}
  // The first call stays on entry 0 and later calls advance. pos_ stops at the size, so calls past
  // the end keep returning false.
  bool Next() override {
    if (!started_) {
      started_ = true;
    } else if (pos_ < entries_.size()) {
      ++pos_;
    }
    return pos_ < entries_.size();
  }
  BytesView Key() const override { return entries_.at(pos_).first; }
  BytesView Value() const override { return entries_.at(pos_).second; }
  Status Error() const override { return {}; }

 private:
  std::vector<std::pair<Bytes, Bytes>> entries_;
  size_t pos_ = 0;
  bool started_ = false;
};

}  // namespace

class MemoryBatch : public Batch {
 public:
  explicit MemoryBatch(MemoryDatabase& db) : db_(db) {}
  void Put(BytesView key, BytesView value) override {
    ops_.push_back({ToBytes(key), ToBytes(value)});
    size_ += key.size() + value.size();
  }
  void Delete(BytesView key) override {
    // No value marks a delete, which keeps it distinct from a put of an empty value.
    ops_.push_back({ToBytes(key), std::nullopt});
    size_ += key.size();
  }
  size_t ValueSize() const override { return size_; }
  // The operations stay queued after a write, so a second Write repeats them unless Reset comes
  // between.
  Status Write() override { return db_.apply(ops_); }
  void Reset() override {
    ops_.clear();
    size_ = 0;
  }

 private:
  MemoryDatabase& db_;
  std::vector<MemoryDatabase::Op> ops_;
  size_t size_ = 0;
};

Result<std::optional<Bytes>> MemoryDatabase::Get(BytesView key) const {
  std::shared_lock lock(mu_);
  if (closed_) return Err(kErrClosed);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::optional<Bytes>();
  return std::optional<Bytes>(it->second);
}

Result<bool> MemoryDatabase::Has(BytesView key) const {
  std::shared_lock lock(mu_);
  if (closed_) return Err(kErrClosed);
  return entries_.find(key) != entries_.end();
}

Status MemoryDatabase::Put(BytesView key, BytesView value) {
  std::unique_lock lock(mu_);
  if (closed_) return Err(kErrClosed);
  entries_.insert_or_assign(ToBytes(key), ToBytes(value));
  return {};
}

Status MemoryDatabase::Delete(BytesView key) {
  std::unique_lock lock(mu_);
  if (closed_) return Err(kErrClosed);
  auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
  return {};
}

Status MemoryDatabase::apply(std::vector<Op>& ops) {
  std::unique_lock lock(mu_);
  if (closed_) return Err(kErrClosed);
  for (auto& op : ops) {
    if (op.value) {
      entries_.insert_or_assign(op.key, *op.value);
    } else {
      auto it = entries_.find(op.key);
      if (it != entries_.end()) entries_.erase(it);
    }
  }
  return {};
}

std::unique_ptr<Batch> MemoryDatabase::NewBatch() { return std::make_unique<MemoryBatch>(*this); }

std::unique_ptr<Iterator> MemoryDatabase::NewIterator(BytesView prefix) const {
  std::vector<std::pair<Bytes, Bytes>> snapshot;
  std::shared_lock lock(mu_);
  if (!closed_) {
    // Keys sharing a prefix lie next to each other in byte order, so the walk starts at the first
    // key not below the prefix and ends at the first mismatch.
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && hasPrefix(it->first, prefix);
         ++it) {
      snapshot.emplace_back(it->first, it->second);
    }
  }
  return std::make_unique<MemoryIterator>(std::move(snapshot));
}

Status MemoryDatabase::Close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  entries_.clear();
  return {};
}

size_t MemoryDatabase::Len() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

}  // namespace eth::db
