#pragma once
// The on-disk KeyValueStore: a LevelDB database directory.

#include <memory>
#include <string>

#include "ethlib/db/database.h"

namespace leveldb {
class Cache;
class DB;
class FilterPolicy;
}  // namespace leveldb

namespace eth::db {

struct LevelDBOptions {
  int cacheMB = 16;  // block cache and write buffers, in megabytes
  int handles = 16;  // open-file handles LevelDB may keep
};

// Smaller settings than these starve LevelDB, so they are raised to it.
inline constexpr int kMinCacheMB = 16;
inline constexpr int kMinHandles = 16;

class LevelDBDatabase : public KeyValueStore {
 public:
  // Opens (creating when absent) the database in directory path. Errors carry LevelDB's own text,
  // e.g. the lock error when another handle holds the database.
  static Result<std::unique_ptr<LevelDBDatabase>> Open(const std::string& path,
                                                       LevelDBOptions options = {});
  ~LevelDBDatabase() override;

  Result<std::optional<Bytes>> Get(BytesView key) const override;
  Result<bool> Has(BytesView key) const override;
  Status Put(BytesView key, BytesView value) override;
  Status Delete(BytesView key) override;
  std::unique_ptr<Batch> NewBatch() override;
  std::unique_ptr<Iterator> NewIterator(BytesView prefix = {}) const override;
  Status Close() override;

  const std::string& Path() const { return path_; }
  // The settings in effect after raising them to the minimum (for the caller's log line).
  int CacheMB() const { return options_.cacheMB; }
  int Handles() const { return options_.handles; }

 private:
  friend class LevelDBBatch;
  LevelDBDatabase(std::string path, LevelDBOptions options);

  std::string path_;
  LevelDBOptions options_;
  std::unique_ptr<leveldb::Cache> cache_;
  std::unique_ptr<const leveldb::FilterPolicy> filter_;
  std::unique_ptr<leveldb::DB> db_;
};

}  // namespace eth::db
