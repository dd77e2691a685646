#pragma once
// The on-disk KeyValueStore: a LevelDB database directory.

#include <memory>
#include <shared_mutex>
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

// Safe for concurrent use, Close included: calls after Close fail with "database closed".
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

  struct Handle;  // the open database with the cache and filter it uses
  // The handle while open. Calls hold mu_ shared for their duration, so Close (exclusive) never
  // pulls the database from under a running call; open iterators share the handle and keep it
  // alive until they are destroyed.
  std::shared_ptr<Handle> handle() const;

  std::string path_;
  LevelDBOptions options_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<Handle> h_;
};

}  // namespace eth::db
