#include "ethlib/db/leveldb/leveldb_database.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>

#include <algorithm>

#include "ethlib/log/logger.h"

namespace eth::db {

struct LevelDBDatabase::Handle {
  std::unique_ptr<leveldb::Cache> cache;
  std::unique_ptr<const leveldb::FilterPolicy> filter;
  std::unique_ptr<leveldb::DB> db;
  ~Handle() { db.reset(); }  // tables refer to the cache and filter policy, so the database goes first
};

namespace {

leveldb::Slice slice(BytesView v) {
  return leveldb::Slice(reinterpret_cast<const char*>(v.data()), v.size());
}

BytesView view(const leveldb::Slice& s) {
  return BytesView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::unexpected<Error> statusErr(const leveldb::Status& s) { return Err(s.ToString()); }

// Every read checks the block checksums: a damaged table file then fails the read with a
// corruption error instead of handing back altered bytes as if they were the stored value.
leveldb::ReadOptions readOptions() {
  leveldb::ReadOptions o;
  o.verify_checksums = true;
  return o;
}

template <typename Handle>
class LevelDBIterator : public Iterator {
 public:
  LevelDBIterator(std::shared_ptr<Handle> h, BytesView prefix)
      : h_(std::move(h)), it_(h_ ? h_->db->NewIterator(readOptions()) : nullptr),
        prefix_(ToBytes(prefix)) {}
  bool Next() override {
    if (!it_) return false;
    if (!started_) {
      started_ = true;
      it_->Seek(slice(prefix_));
    } else if (it_->Valid()) {
      it_->Next();
    }
    if (!it_->Valid()) return false;
    BytesView k = view(it_->key());
    return k.size() >= prefix_.size() && std::equal(prefix_.begin(), prefix_.end(), k.begin());
  }
  BytesView Key() const override { return view(it_->key()); }
  BytesView Value() const override { return view(it_->value()); }
  Status Error() const override {
    if (!it_) return Err(kErrClosed);
    auto s = it_->status();
    if (!s.ok()) return statusErr(s);
    return {};
  }

 private:
  std::shared_ptr<Handle> h_;  // declared first: the iterator must go before the database
  std::unique_ptr<leveldb::Iterator> it_;
  Bytes prefix_;
  bool started_ = false;
};

}  // namespace

class LevelDBBatch : public Batch {
 public:
  explicit LevelDBBatch(LevelDBDatabase& db) : db_(db) {}
  void Put(BytesView key, BytesView value) override {
    batch_.Put(slice(key), slice(value));
    size_ += key.size() + value.size();
  }
  void Delete(BytesView key) override {
    batch_.Delete(slice(key));
    size_ += key.size();
  }
  size_t ValueSize() const override { return size_; }
  Status Write() override {
    std::shared_lock lock(db_.mu_);
    if (!db_.h_) return Err(kErrClosed);
    auto s = db_.h_->db->Write(leveldb::WriteOptions(), &batch_);
    if (!s.ok()) return statusErr(s);
    return {};
  }
  void Reset() override {
    batch_.Clear();
    size_ = 0;
  }

 private:
  LevelDBDatabase& db_;
  leveldb::WriteBatch batch_;
  size_t size_ = 0;
};

LevelDBDatabase::LevelDBDatabase(std::string path, LevelDBOptions options)
    : path_(std::move(path)), options_(options) {}

Result<std::unique_ptr<LevelDBDatabase>> LevelDBDatabase::Open(const std::string& path,
                                                               LevelDBOptions options) {
  options.cacheMB = std::max(options.cacheMB, kMinCacheMB);
  options.handles = std::max(options.handles, kMinHandles);
  log::Info("Allocated cache and file handles", "database", path, "cache", options.cacheMB, "handles",
            options.handles);
  std::unique_ptr<LevelDBDatabase> db(new LevelDBDatabase(path, options));
  const size_t cacheBytes = static_cast<size_t>(options.cacheMB) << 20;
  auto h = std::make_shared<Handle>();
  h->cache.reset(leveldb::NewLRUCache(cacheBytes / 2));
  h->filter.reset(leveldb::NewBloomFilterPolicy(10));
  leveldb::Options opts;
  opts.create_if_missing = true;
  opts.max_open_files = options.handles;
  opts.block_cache = h->cache.get();
  opts.write_buffer_size = cacheBytes / 4;  // two memtables may exist at once
  opts.filter_policy = h->filter.get();
  // Table indexes and filters are checked when a table opens, and compactions stop at a damaged
  // block instead of copying it into a new table under a fresh checksum.
  opts.paranoid_checks = true;

  leveldb::DB* raw = nullptr;
  auto s = leveldb::DB::Open(opts, path, &raw);
  if (s.IsCorruption()) {
    // A torn write after a crash: rebuild the tables from what is readable instead of refusing.
    log::Warn("Database damaged, rebuilding its tables from what is readable", "database", path,
              "err", s.ToString());
    auto repaired = leveldb::RepairDB(path, opts);
    if (repaired.ok()) s = leveldb::DB::Open(opts, path, &raw);
  }
  if (!s.ok()) return statusErr(s);
  h->db.reset(raw);
  db->h_ = std::move(h);
  return db;
}

LevelDBDatabase::~LevelDBDatabase() { (void)Close(); }

Result<std::optional<Bytes>> LevelDBDatabase::Get(BytesView key) const {
  std::shared_lock lock(mu_);
  if (!h_) return Err(kErrClosed);
  std::string value;
  auto s = h_->db->Get(readOptions(), slice(key), &value);
  if (s.IsNotFound()) return std::optional<Bytes>();
  if (!s.ok()) return statusErr(s);
  return std::optional<Bytes>(Bytes(value.begin(), value.end()));
}

Result<bool> LevelDBDatabase::Has(BytesView key) const {
  auto v = Get(key);
  if (!v) return std::unexpected(v.error());
  return v->has_value();
}

Status LevelDBDatabase::Put(BytesView key, BytesView value) {
  std::shared_lock lock(mu_);
  if (!h_) return Err(kErrClosed);
  auto s = h_->db->Put(leveldb::WriteOptions(), slice(key), slice(value));
  if (!s.ok()) return statusErr(s);
  return {};
}

Status LevelDBDatabase::Delete(BytesView key) {
  std::shared_lock lock(mu_);
  if (!h_) return Err(kErrClosed);
  auto s = h_->db->Delete(leveldb::WriteOptions(), slice(key));
  if (!s.ok()) return statusErr(s);
  return {};
}

std::unique_ptr<Batch> LevelDBDatabase::NewBatch() { return std::make_unique<LevelDBBatch>(*this); }

std::shared_ptr<LevelDBDatabase::Handle> LevelDBDatabase::handle() const {
  std::shared_lock lock(mu_);
  return h_;
}

std::unique_ptr<Iterator> LevelDBDatabase::NewIterator(BytesView prefix) const {
  return std::make_unique<LevelDBIterator<Handle>>(handle(), prefix);
}

Status LevelDBDatabase::Close() {
  std::shared_ptr<Handle> h;
  {
    std::unique_lock lock(mu_);
    h = std::move(h_);
  }
  return {};  // h, and with it the database, goes now unless an iterator still holds it
}

}  // namespace eth::db
