#pragma once
// The consensus side's own record of the chain: one file per block under <home>/blocks, each
// written atomically (temporary file, fsync, rename, fsync of the folder). A block is written
// before the application sees it and written again with the application's answers once it is
// committed, so after a crash of either process the log holds every block the application can
// have seen and the handshake can replay what the application lacks.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"

namespace orvane::devnet {

struct TxResult {
  uint32_t code = 0;
  eth::Bytes data;
  std::string log;
  bool operator==(const TxResult&) const = default;
};

struct Block {
  std::string chainId;
  uint64_t height = 0;
  uint64_t time = 0;  // whole seconds since the Unix epoch, strictly increasing
  std::vector<eth::Bytes> txs;
  eth::Bytes lastBlockHash;  // empty for height 1
  eth::Bytes lastAppHash;    // the application hash after the previous block (empty at height 1)
  // Set once the application committed the block.
  std::optional<eth::Bytes> appHash;
  std::vector<TxResult> results;  // one per tx once committed (empty when unknown)

  // Hash covers everything but the application's answers.
  eth::Bytes Hash() const;
  eth::Bytes DataHash() const;
};

// TxHash is the Keccak-256 of the transaction bytes: for Ethereum transactions the same hash
// clients see.
eth::Hash TxHash(eth::BytesView tx);

// WriteFileAtomic replaces `path` with `content` so that a reader sees the old or the new file,
// never a part.
eth::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content);

class BlockLog {
 public:
  struct TxLocation {
    uint64_t height;
    uint32_t index;
  };

  // Open reads <dir>/blocks (creating it), checks that heights run 1..n without a gap and that
  // each block links to the one before, and indexes the transactions.
  static eth::Result<BlockLog> Open(const std::filesystem::path& dir);

  uint64_t Height() const { return metas_.size(); }
  eth::Result<Block> Load(uint64_t height) const;
  // Last is the newest block, null while the log is empty.
  const Block* Last() const { return last_ ? &*last_ : nullptr; }
  std::optional<TxLocation> FindTx(const eth::Hash& hash) const;

  // Append writes the next block, as proposed (no application answers yet).
  eth::Status Append(const Block& block);
  // Commit records the application's answers for a block already in the log.
  eth::Status Commit(uint64_t height, const eth::Bytes& appHash, std::vector<TxResult> results);

  // The same two steps split in the file write and the note of it, so that a caller can write
  // (the slow part) without holding the lock its readers of the log take. Write stores a block's
  // file and changes nothing in memory; Appended then takes a written next block into the log,
  // Committed a written block that carries the application's answers.
  eth::Status Write(const Block& block) const;
  eth::Status Appended(const Block& block);
  eth::Status Committed(Block block);

 private:
  struct meta {
    eth::Bytes hash;
  };
  std::filesystem::path fileOf(uint64_t height) const;
  void index(const Block& block);

  std::filesystem::path dir_;
  std::vector<meta> metas_;
  std::optional<Block> last_;
  std::map<eth::Hash, TxLocation> txs_;
};

}  // namespace orvane::devnet
