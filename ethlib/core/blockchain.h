#pragma once
// BlockChain: the chain store. It keeps the canonical chain in the chain database, imports
// blocks (header check through the consensus engine, re-execution on the parent state,
// validation, one atomic write per block), moves the head, and posts chain events on the mux.
//
// Insertion and head changes are serialised by one mutex; reads may come from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>

#include "ethlib/core/block_processor.h"
#include "ethlib/core/block_validator.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/consensus_engine.h"
#include "ethlib/core/event_mux.h"
#include "ethlib/core/types/block.h"
#include "ethlib/db/database.h"
#include "ethlib/state/statedb.h"
#include "ethlib/state/trie_database.h"
#include "ethlib/vm/evm.h"

namespace eth {

inline constexpr const char* kErrKnownBlock = "block already known";
inline constexpr const char* kErrNoGenesis = "genesis not found in chain";
inline constexpr const char* kErrUnknownAncestor = "unknown ancestor";
inline constexpr const char* kErrPrunedAncestor = "pruned ancestor";

class BlockChain : public ChainHeaderReader {
 public:
  // New opens the chain stored in db (block 0 must be there already: see SetupGenesisBlock) and
  // loads its head. A head whose state is missing (a crash between the state and block writes,
  // or a damaged store) is rewound to the newest ancestor whose state is complete. db, engine
  // and mux must outlive the chain store; mux may be null (no events).
  // trieCacheBytes bounds the memory kept for recently written and read trie nodes.
  static Result<std::unique_ptr<BlockChain>> New(db::KeyValueStore& db, ChainConfig config,
                                                 const ConsensusEngine& engine,
                                                 vm::Config vmConfig = {},
                                                 std::shared_ptr<TypeMux> mux = nullptr,
                                                 size_t trieCacheBytes = trie::kDefaultNodeCacheBytes);
  ~BlockChain() override = default;

  // ChainHeaderReader
  const ChainConfig& Config() const override { return config_; }
  std::optional<Header> GetHeader(const Hash& hash, uint64_t number) const override;
  std::optional<Block> GetBlock(const Hash& hash, uint64_t number) const override;

  Block CurrentBlock() const;
  const Block& Genesis() const { return *genesis_; }
  std::optional<Block> GetBlockByHash(const Hash& hash) const;
  std::optional<Block> GetBlockByNumber(uint64_t number) const;  // canonical
  std::optional<Header> GetHeaderByHash(const Hash& hash) const;
  std::optional<Header> GetHeaderByNumber(uint64_t number) const;  // canonical
  std::optional<Hash> GetCanonicalHash(uint64_t number) const;
  std::optional<uint256> GetTd(const Hash& hash, uint64_t number) const;
  std::optional<Receipts> GetReceiptsByHash(const Hash& hash) const;
  bool HasBlock(const Hash& hash, uint64_t number) const;
  bool HasState(const Hash& root) const;
  bool HasBlockAndState(const Hash& hash, uint64_t number) const;

  // StateAt opens the state with the given root; State is the head's.
  Result<std::unique_ptr<state::StateDB>> StateAt(const Hash& root) const;
  Result<std::unique_ptr<state::StateDB>> State() const;
  // GetHashFunc gives BLOCKHASH its answers while header's block executes: the hashes of
  // header's ancestors, found by walking parent links (so it is right on side chains too).
  vm::GetHashFunc GetHashFunc(const Header& header) const;

  // InsertChain imports blocks, which must be consecutive (each the parent of the next).
  // Blocks already stored with their state are skipped. On success it returns how many were
  // given; on failure, what was imported before the failing block stays and *failedAt (when
  // given) is the failing block's index in blocks.
  Result<size_t> InsertChain(std::span<const Block> blocks, size_t* failedAt = nullptr);

  // InsertExecutedBlock imports a block that its builder has already executed on its parent's
  // state: that state, committed, must be in the state database under the block's root, and
  // receipts are that execution's. Everything InsertChain does short of re-executing happens
  // here too (parent and its state, header check, the validator on body and resulting state,
  // the same writes, head move and events), so building a block and storing it costs one
  // execution. A block already stored with its state is accepted as it is.
  Status InsertExecutedBlock(const Block& block, Receipts receipts);

  // SetHead rewinds the canonical chain to block number (or further, to the newest block at or
  // below it whose state is complete); blocks above are deleted.
  Status SetHead(uint64_t number);

  // SetValidator replaces the block validator (the default checks gas used, bloom, receipts
  // root and state root).
  void SetValidator(std::shared_ptr<Validator> v);
  std::shared_ptr<Validator> GetValidator() const;

  const ConsensusEngine& Engine() const { return engine_; }
  db::KeyValueStore& Database() const { return db_; }
  std::shared_ptr<state::Database> StateDatabase() const { return stateDb_; }

 private:
  BlockChain(db::KeyValueStore& db, ChainConfig config, const ConsensusEngine& engine,
             vm::Config vmConfig, std::shared_ptr<TypeMux> mux, size_t trieCacheBytes);
  Status loadLastState();
  Status insertBlock(const Block& block, std::optional<Block>& newHead,
                     std::vector<Log>& removedLogs);
  Status insertExecuted(const Block& block, Receipts receipts, std::optional<Block>& newHead,
                        std::vector<Log>& removedLogs);
  // verifyBeforeState: what every import checks before touching state (not block 0, parent
  // known with its state, header, body); gives the parent's header.
  Result<Header> verifyBeforeState(const Block& block) const;
  // announceInserted posts a stored block's events: its logs and the chain event when it became
  // canonical (and records it as the new head), the side event otherwise.
  void announceInserted(const Block& block, bool canonical, std::vector<Log> logs,
                        std::optional<Block>& newHead);
  // writeBlockWithState commits state first (when given; null: the block's state is stored).
  Status writeBlockWithState(const Block& block, const Receipts& receipts, state::StateDB* state,
                             bool& canonical, std::vector<Log>& removedLogs);
  Status reorg(db::Batch& batch, const Block& oldHead, const Block& newBlock,
               std::vector<Log>& removedLogs, std::vector<Log>& addedLogs);
  void setCurrent(Block b);
  template <typename T>
  void post(T ev) {
    if (mux_) (void)mux_->Post(std::move(ev));
  }

  db::KeyValueStore& db_;
  ChainConfig config_;
  const ConsensusEngine& engine_;
  vm::Config vmConfig_;
  std::shared_ptr<TypeMux> mux_;
  std::shared_ptr<state::TrieDatabase> stateDb_;
  StateProcessor processor_;
  std::optional<Block> genesis_;

  std::mutex insertMu_;           // serialises insertion and head changes
  mutable std::shared_mutex mu_;  // guards current_ and validator_
  std::optional<Block> current_;
  std::shared_ptr<Validator> validator_;
};

}  // namespace eth
