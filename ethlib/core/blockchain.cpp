/*
 * Imports blocks and keeps the database, the canonical index and the in-memory head in step. An
 * import passes verifyBeforeState, then re-execution or the opening of an already stored state,
 * then the validator, and ends in writeBlockWithState, which picks the canonical side and calls
 * reorg when the parent is not the head. insertMu_ is held for a whole import or rewind, while mu_
 * covers just the short accesses to current_ and validator_. Apart from trie nodes, a block's data
 * goes through one batch, and current_ moves after that batch succeeds.
 */
#include "ethlib/core/blockchain.h"

#include <unordered_map>
#include <utility>

#include "ethlib/core/chain_db.h"
#include "ethlib/core/chain_events.h"
#include "ethlib/log/logger.h"

namespace eth {
namespace {

// Folds a failed read into absence, so the getters built on it cannot tell a database error from a
// missing entry; code that must, such as New, uses the rawdb result directly.
template <typename T>
std::optional<T> orNone(Result<std::optional<T>> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string blockId(const Block& b) {
  return "#" + std::to_string(b.Number()) + " [" + b.Hash().HexPrefixed() + "]";
}

}  // namespace

// The processor and validator are given references to this object, so it must stay at one address:
// New holds it by unique_ptr, and the mutex members rule out moving it. genesis_ and current_ are
// still empty here and are filled during New.
BlockChain::BlockChain(db::KeyValueStore& db, ChainConfig config, const ConsensusEngine& engine,
                       vm::Config vmConfig, std::shared_ptr<TypeMux> mux, size_t trieCacheBytes)
    : db_(db),
      config_(std::move(config)),
      engine_(engine),
      vmConfig_(vmConfig),
      mux_(std::move(mux)),
      stateDb_(std::make_shared<state::TrieDatabase>(db, trieCacheBytes)),
      processor_(*this, engine) {
  validator_ = std::make_shared<BlockValidator>(*this, engine);
}

Result<std::unique_ptr<BlockChain>> BlockChain::New(db::KeyValueStore& db, ChainConfig config,
                                                    const ConsensusEngine& engine,
                                                    vm::Config vmConfig,
                                                    std::shared_ptr<TypeMux> mux,
                                                    size_t trieCacheBytes) {
  std::unique_ptr<BlockChain> bc(
      new BlockChain(db, std::move(config), engine, vmConfig, std::move(mux), trieCacheBytes));
  auto genesisHash = rawdb::ReadCanonicalHash(db, 0);
  if (!genesisHash) return std::unexpected(genesisHash.error());
  if (!*genesisHash) return Err(kErrNoGenesis);
  auto genesis = rawdb::ReadBlock(db, **genesisHash, 0);
  if (!genesis) return std::unexpected(genesis.error());
  if (!*genesis) return Err(kErrNoGenesis);
  bc->genesis_ = std::move(**genesis);
  if (auto s = bc->loadLastState(); !s) return std::unexpected(s.error());
  return bc;
}

// loadLastState finds the head: the head block marker's block when it and its state are
// complete, else the newest ancestor (or, failing that, block 0) that is.
Status BlockChain::loadLastState() {
  auto headHash = rawdb::ReadHeadBlockHash(db_);
  if (!headHash) return std::unexpected(headHash.error());
  std::optional<Block> head;
  if (*headHash) {
    if (auto n = orNone(rawdb::ReadHeaderNumber(db_, **headHash))) head = GetBlock(**headHash, *n);
  }
  if (!head) {
    log::Warn("Head block missing, resetting chain", "hash",
              headHash->value_or(Hash()).HexPrefixed());
    head = *genesis_;
  }
  const Hash marked = head->Hash();
  // If blocks 120 and 119 lack their state and 118 has it, the walk stops at 118. Block 0 ends it
  // too, which keeps Number() - 1 from wrapping.
  while (!HasState(head->Root()) && head->Number() > 0) {
    auto parent = GetBlock(head->ParentHash(), head->Number() - 1);
    if (!parent) break;
    head = std::move(*parent);
  }
  if (!HasState(head->Root())) return Err("missing state of block " + blockId(*head));
  if (head->Hash() != marked || !*headHash) {
    log::Warn("Rewinding head to the newest block with complete state", "number", head->Number(),
              "hash", head->Hash().HexPrefixed());
    // Make the canonical index and markers agree with the block chosen.
    auto batch = db_.NewBatch();
    // Clears entries upward until the first height without one; with the head now at 118, those of
    // 119 and 120 go. The blocks themselves stay, and as HasBlockAndState is false while their
    // state is missing, a later import runs them again.
    for (uint64_t n = head->Number() + 1;; ++n) {
      auto h = orNone(rawdb::ReadCanonicalHash(db_, n));
      if (!h) break;
      rawdb::DeleteCanonicalHash(*batch, n);
    }
    rawdb::WriteHeadHeaderHash(*batch, head->Hash());
    rawdb::WriteHeadBlockHash(*batch, head->Hash());
    if (auto s = batch->Write(); !s) return s;
  }
  setCurrent(std::move(*head));
  // current_ is read without mu_ from here on: New has not yet returned the object, so no other
  // thread can reach it.
  auto td = GetTd(current_->Hash(), current_->Number());
  log::Info("Loaded most recent local full block", "number", current_->Number(), "hash",
            current_->Hash().HexPrefixed(), "td", td ? td->ToDecimal() : std::string("?"));
  return {};
}

void BlockChain::setCurrent(Block b) {
  std::unique_lock lock(mu_);
  current_ = std::move(b);
}

Block BlockChain::CurrentBlock() const {
  std::shared_lock lock(mu_);
  return *current_;
}

void BlockChain::SetValidator(std::shared_ptr<Validator> v) {
  std::unique_lock lock(mu_);
  validator_ = std::move(v);
}

// The shared_ptr copy keeps a validator alive through an import even if SetValidator replaces it
// meanwhile.
std::shared_ptr<Validator> BlockChain::GetValidator() const {
  std::shared_lock lock(mu_);
  return validator_;
}

std::optional<Header> BlockChain::GetHeader(const Hash& hash, uint64_t number) const {
  return orNone(rawdb::ReadHeader(db_, hash, number));
}

std::optional<Block> BlockChain::GetBlock(const Hash& hash, uint64_t number) const {
  return orNone(rawdb::ReadBlock(db_, hash, number));
}

std::optional<Hash> BlockChain::GetCanonicalHash(uint64_t number) const {
  return orNone(rawdb::ReadCanonicalHash(db_, number));
}

// Reading a block takes its number as well as its hash, so the number is looked up first.
std::optional<Block> BlockChain::GetBlockByHash(const Hash& hash) const {
  auto n = orNone(rawdb::ReadHeaderNumber(db_, hash));
  if (!n) return std::nullopt;
  return GetBlock(hash, *n);
}

std::optional<Block> BlockChain::GetBlockByNumber(uint64_t number) const {
  auto h = GetCanonicalHash(number);
  if (!h) return std::nullopt;
  return GetBlock(*h, number);
}

std::optional<Header> BlockChain::GetHeaderByHash(const Hash& hash) const {
  auto n = orNone(rawdb::ReadHeaderNumber(db_, hash));
  if (!n) return std::nullopt;
  return GetHeader(hash, *n);
}

std::optional<Header> BlockChain::GetHeaderByNumber(uint64_t number) const {
  auto h = GetCanonicalHash(number);
  if (!h) return std::nullopt;
  return GetHeader(*h, number);
}

std::optional<uint256> BlockChain::GetTd(const Hash& hash, uint64_t number) const {
  return orNone(rawdb::ReadTd(db_, hash, number));
}

std::optional<Receipts> BlockChain::GetReceiptsByHash(const Hash& hash) const {
  auto n = orNone(rawdb::ReadHeaderNumber(db_, hash));
  if (!n) return std::nullopt;
  return orNone(rawdb::ReadReceipts(db_, hash, *n));
}

bool BlockChain::HasBlock(const Hash& hash, uint64_t number) const {
  auto h = rawdb::ReadHeader(db_, hash, number);
  if (!h || !*h) return false;
  auto b = rawdb::HasBody(db_, hash, number);
  return b && *b;
}

// Looks up the root node alone, which stands for the whole trie. The empty trie is accepted by its
// hash without a lookup, and a read error counts as missing.
bool BlockChain::HasState(const Hash& root) const {
  if (root == kEmptyRootHash) return true;
  auto has = db_.Has(root.View());  // trie nodes are stored under their hashes
  return has && *has;
}

bool BlockChain::HasBlockAndState(const Hash& hash, uint64_t number) const {
  auto header = GetHeader(hash, number);
  if (!header || !HasBlock(hash, number)) return false;
  return HasState(header->root);
}

Result<std::unique_ptr<state::StateDB>> BlockChain::StateAt(const Hash& root) const {
  if (!HasState(root)) return Err(ErrorKind::kMissingTrieNode, "missing trie node " + root.HexPrefixed());
  return state::StateDB::Open(root, stateDb_);
}

Result<std::unique_ptr<state::StateDB>> BlockChain::State() const {
  Hash root;
  {
    // Only the root is needed: copying the head block would copy its whole body.
    std::shared_lock lock(mu_);
    root = current_->Root();
  }
  return StateAt(root);
}

// The returned function captures this, so the chain store must outlive it. Its copies share the
// cache and the walk position without a lock, so they must not be called from several threads at
// once.
vm::GetHashFunc BlockChain::GetHashFunc(const Header& header) const {
  // The walk is remembered between calls, so a block's BLOCKHASH lookups cost one walk in all.
  auto cache = std::make_shared<std::vector<Hash>>();  // cache[i]: hash of block number - 1 - i
  // Holds the next hash to record and the number of the block that names it as parent, so that
  // hash belongs to block second - 1.
  auto next = std::make_shared<std::pair<Hash, uint64_t>>(header.parentHash, header.number);
  return [this, cache, next, number = header.number](uint64_t n) -> Hash {
    if (n >= number) return Hash();
    // For a block numbered 100, asking for 97 gives depth 2: the walk records the hashes of 99, 98
    // and 97, and a later request for 98 is answered from cache[1].
    const uint64_t depth = number - 1 - n;
    while (cache->size() <= depth) {
      if (next->second == 0) return Hash();
      const Hash h = next->first;
      cache->push_back(h);
      auto parent = GetHeader(h, next->second - 1);
      if (!parent) {
        // Number 0 marks the walk as ended: later calls still get the hashes recorded so far and a
        // zero hash beyond them. The hash just pushed is usable without its header, because its
        // child names it.
        next->second = 0;
        if (cache->size() <= depth) return Hash();
        break;
      }
      *next = {parent->parentHash, parent->number};
    }
    return (*cache)[depth];
  };
}

// Contiguity is checked for the whole span before the lock is taken or anything is written. Events
// go out with insertMu_ held, and one thread cannot lock a std::mutex twice, so a handler run on
// this thread must not call back into InsertChain, InsertExecutedBlock or SetHead. An empty span
// succeeds and returns 0.
Result<size_t> BlockChain::InsertChain(std::span<const Block> blocks, size_t* failedAt) {
  for (size_t i = 1; i < blocks.size(); ++i) {
    if (blocks[i].Number() != blocks[i - 1].Number() + 1 ||
        blocks[i].ParentHash() != blocks[i - 1].Hash()) {
      if (failedAt) *failedAt = i;
      return Err("non contiguous insert: item " + std::to_string(i - 1) + " is " +
                 blockId(blocks[i - 1]) + ", item " + std::to_string(i) + " is " +
                 blockId(blocks[i]) + " (parent [" + blocks[i].ParentHash().HexPrefixed() + "])");
    }
  }
  std::lock_guard lock(insertMu_);
  std::optional<Block> newHead;
  Status result;
  size_t i = 0;
  for (; i < blocks.size(); ++i) {
    std::vector<Log> removedLogs;
    auto s = insertBlock(blocks[i], newHead, removedLogs);
    if (!removedLogs.empty()) post(RemovedLogsEvent{std::move(removedLogs)});
    if (!s) {
      result = s;
      break;
    }
  }
  // One head event covers the call, naming the last block that became canonical; it is sent even
  // when a later block failed, because the earlier ones are stored.
  if (newHead) post(ChainHeadEvent{std::move(*newHead)});
  if (!result) {
    if (failedAt) *failedAt = i;
    return std::unexpected(result.error());
  }
  return blocks.size();
}

// The state is not committed until writeBlockWithState, so a block that fails execution or
// validation returns before its data is stored.
Status BlockChain::insertBlock(const Block& block, std::optional<Block>& newHead,
                               std::vector<Log>& removedLogs) {
  if (HasBlockAndState(block.Hash(), block.Number())) return {};
  auto parent = verifyBeforeState(block);
  if (!parent) return std::unexpected(parent.error());
  auto validator = GetValidator();
  auto state = StateAt(parent->root);
  if (!state) return std::unexpected(state.error());
  auto res = processor_.Process(block, **state, GetHashFunc(block.Header()), vmConfig_);
  if (!res) return std::unexpected(res.error());
  if (auto s = validator->ValidateState(block, **state, res->receipts, res->usedGas); !s) return s;
  bool canonical = false;
  if (auto s = writeBlockWithState(block, res->receipts, state->get(), canonical, removedLogs); !s)
    return s;
  announceInserted(block, canonical, std::move(res->logs), newHead);
  return {};
}

Result<Header> BlockChain::verifyBeforeState(const Block& block) const {
  // Block 0 has no parent, and Number() - 1 below would wrap around to the largest uint64_t.
  if (block.Number() == 0) return Err("cannot insert block 0 " + blockId(block));
  // The header is all the checks read: decoding the parent's body (thousands of transactions)
  // would cost as much as the rest of the import.
  auto parent = GetHeader(block.ParentHash(), block.Number() - 1);
  auto body = rawdb::HasBody(db_, block.ParentHash(), block.Number() - 1);
  if (!parent || !body || !*body) return Err(kErrUnknownAncestor);
  if (!HasState(parent->root)) return Err(kErrPrunedAncestor);
  if (auto s = engine_.VerifyHeader(*this, block.Header(), *parent, false); !s)
    return std::unexpected(s.error());
  if (auto s = GetValidator()->ValidateBody(block); !s) return std::unexpected(s.error());
  return std::move(*parent);
}

void BlockChain::announceInserted(const Block& block, bool canonical, std::vector<Log> logs,
                                  std::optional<Block>& newHead) {
  if (!canonical) {
    post(ChainSideEvent{block});
    return;
  }
  if (!logs.empty()) post(LogsEvent{logs});
  post(ChainEvent{block, block.Hash(), std::move(logs)});
  newHead = block;
}

Status BlockChain::InsertExecutedBlock(const Block& block, Receipts receipts) {
  std::lock_guard lock(insertMu_);
  std::optional<Block> newHead;
  std::vector<Log> removedLogs;
  auto s = insertExecuted(block, std::move(receipts), newHead, removedLogs);
  if (!removedLogs.empty()) post(RemovedLogsEvent{std::move(removedLogs)});
  if (newHead) post(ChainHeadEvent{std::move(*newHead)});
  return s;
}

Status BlockChain::insertExecuted(const Block& block, Receipts receipts,
                                  std::optional<Block>& newHead, std::vector<Log>& removedLogs) {
  if (HasBlockAndState(block.Hash(), block.Number())) return {};
  if (auto parent = verifyBeforeState(block); !parent) return std::unexpected(parent.error());
  auto validator = GetValidator();
  // Opens the block's own root, not the parent's as insertBlock does: the builder has committed
  // this state, so no transaction runs and the default validator gets the root from an unchanged
  // state.
  auto state = StateAt(block.Root());
  if (!state) return std::unexpected(state.error());
  // The builder executed the transactions before the block had a hash; stored and announced
  // logs carry it, as they do after re-execution.
  const Hash hash = block.Hash();
  std::vector<Log> logs;
  size_t logCount = 0;
  for (const auto& r : receipts) logCount += r.logs.size();
  logs.reserve(logCount);
  for (auto& r : receipts) {
    for (auto& l : r.logs) {
      l.blockHash = hash;
      logs.push_back(l);
    }
  }
  // cumulativeGasUsed is a running total, so the last receipt has the block's sum: transactions
  // using 21000, 50000 and 30000 give 21000, 71000 and 101000.
  const uint64_t usedGas = receipts.empty() ? 0 : receipts.back().cumulativeGasUsed;
  if (auto s = validator->ValidateState(block, **state, receipts, usedGas); !s) return s;
  bool canonical = false;
  if (auto s = writeBlockWithState(block, receipts, nullptr, canonical, removedLogs); !s) return s;
  announceInserted(block, canonical, std::move(logs), newHead);
  return {};
}

// Decides whether the block becomes canonical and stores it. insertMu_ must be held, so that the
// head read here is still the head when the batch is written. Before the merge the total
// difficulty must be strictly greater: with a parent at 1000 and difficulty 10 the block reaches
// 1010, which replaces a head at 1005 but not one at 1010.
Status BlockChain::writeBlockWithState(const Block& block, const Receipts& receipts,
                                       state::StateDB* state, bool& canonical,
                                       std::vector<Log>& removedLogs) {
  auto ptd = GetTd(block.ParentHash(), block.Number() - 1);
  if (!ptd) return Err(kErrUnknownAncestor);
  const Block head = CurrentBlock();
  auto localTd = GetTd(head.Hash(), head.Number());
  if (!localTd) return Err("missing total difficulty of head " + blockId(head));
  uint256 externTd = *ptd + block.Difficulty();

  // The state goes first: a crash before the batch leaves unreferenced trie nodes, never a
  // block whose state is missing.
  if (state) {
    auto root = state->Commit(config_.IsEIP158(block.Number()));
    if (!root) return std::unexpected(root.error());
    if (auto& err = state->DatabaseError()) return std::unexpected(*err);
  }

  auto batch = db_.NewBatch();
  rawdb::WriteTd(*batch, block.Hash(), block.Number(), externTd);
  rawdb::WriteBlock(*batch, block);
  rawdb::WriteReceipts(*batch, block.Hash(), block.Number(), receipts);
  // Past the merge the difficulty no longer grows the total (EIP-3675): the block that arrives
  // last is the one the consensus layer chose, so it becomes the head.
  canonical = externTd > *localTd || config_.IsMerged(block.Number());
  std::vector<Log> rebornLogs;
  if (canonical) {
    if (block.ParentHash() != head.Hash()) {
      if (auto s = reorg(*batch, head, block, removedLogs, rebornLogs); !s) return s;
    }
    rawdb::WriteCanonicalHash(*batch, block.Hash(), block.Number());
    rawdb::WriteTxLookupEntries(*batch, block);
    // The head markers go last, so the batch moves the head only together with everything else.
    rawdb::WriteHeadHeaderHash(*batch, block.Hash());
    rawdb::WriteHeadBlockHash(*batch, block.Hash());
  }
  if (auto s = batch->Write(); !s) return s;
  // The in-memory head follows the database: moving it before the write would show readers a head
  // that a failed write never stored.
  if (canonical) setCurrent(block);
  // Subscribers see the old branch's logs withdrawn before the new branch's arrive.
  if (!removedLogs.empty()) post(RemovedLogsEvent{std::exchange(removedLogs, {})});
  if (!rebornLogs.empty()) post(LogsEvent{std::move(rebornLogs)});
  return {};
}

// reorg makes newBlock's ancestry canonical in place of oldHead's: canonical entries and lookups
// of the dropped blocks are removed (their logs collected as removed) and those of the new
// side are written (their logs collected as added, oldest first). newBlock's own entries and
// logs are the caller's.
Status BlockChain::reorg(db::Batch& batch, const Block& oldHead, const Block& newBlock,
                         std::vector<Log>& removedLogs, std::vector<Log>& addedLogs) {
  // Both lists run newest first; oldB and newB walk down until they meet at the common ancestor,
  // which goes in neither list.
  std::vector<Block> oldChain, newChain;
  std::optional<Block> oldB = oldHead;
  // newBlock itself is still in the unwritten batch, so the walk starts from its stored parent.
  auto parent = GetBlock(newBlock.ParentHash(), newBlock.Number() - 1);
  if (!parent) return Err("invalid new chain");
  std::optional<Block> newB = std::move(parent);
  // Stepping below block 0, or to a block that cannot be read, yields nullopt, which stops the
  // loops and is reported as no common ancestor.
  auto step = [this](std::optional<Block>& b) {
    b = b->Number() == 0 ? std::nullopt : GetBlock(b->ParentHash(), b->Number() - 1);
  };
  // With head 105 and a new block 103 whose branch leaves at 101, newB starts at 102: this loop
  // drops 105, 104 and 103, the next has nothing to do, and the third puts both versions of 102 in
  // their lists and stops at 101.
  while (oldB && oldB->Number() > newB->Number()) {
    oldChain.push_back(*oldB);
    step(oldB);
  }
  while (newB && oldB && newB->Number() > oldB->Number()) {
    newChain.push_back(*newB);
    step(newB);
  }
  while (oldB && newB && oldB->Hash() != newB->Hash()) {
    oldChain.push_back(*oldB);
    newChain.push_back(*newB);
    step(oldB);
    step(newB);
  }
  if (!oldB || !newB) return Err("invalid reorg: no common ancestor");
  log::Info("Chain reorg detected", "number", oldB->Number(), "hash", oldB->Hash().HexPrefixed(),
            "drop", oldChain.size(), "add", newChain.size() + 1);
  // Dropped blocks, newest first: their logs are reported as removed.
  for (const Block& b : oldChain) {
    // Deletions are queued before the new side's writes, so a transaction in both branches ends up
    // with a lookup entry for its new block.
    for (const auto& tx : b.Transactions()) rawdb::DeleteTxLookupEntry(batch, tx->Hash());
    if (auto rs = orNone(rawdb::ReadReceipts(db_, b.Hash(), b.Number()))) {
      for (const auto& r : *rs)
        for (Log l : r.logs) {
          l.removed = true;
          removedLogs.push_back(std::move(l));
        }
    }
  }
  for (const Block& b : newChain) {
    rawdb::WriteCanonicalHash(batch, b.Hash(), b.Number());
    rawdb::WriteTxLookupEntries(batch, b);
  }
  // Blocks of the new side, oldest first: their logs become canonical again.
  for (auto it = newChain.rbegin(); it != newChain.rend(); ++it) {
    if (auto rs = orNone(rawdb::ReadReceipts(db_, it->Hash(), it->Number()))) {
      for (const auto& r : *rs) addedLogs.insert(addedLogs.end(), r.logs.begin(), r.logs.end());
    }
  }
  // Lower heights are overwritten by the new branch, but a shorter one would leave old entries
  // above it: when 105 gives way to 103, entries 104 and 105 are removed here.
  for (uint64_t n = newBlock.Number() + 1; n <= oldHead.Number(); ++n)
    rawdb::DeleteCanonicalHash(batch, n);
  return {};
}

// Walks down from the head queuing deletions, then applies them in one batch with the new markers.
// An error on the way returns before the write, leaving database and head unchanged. No event is
// posted for a rewind.
Status BlockChain::SetHead(uint64_t number) {
  std::lock_guard lock(insertMu_);
  Block head = CurrentBlock();
  if (number >= head.Number()) return {};
  auto batch = db_.NewBatch();
  const uint64_t oldNumber = head.Number();
  // The walk goes below number while state is missing: SetHead(100) with no state for 100 and 99
  // ends at 98, and those two blocks are deleted as well.
  while (head.Number() > number || (!HasState(head.Root()) && head.Number() > 0)) {
    for (const auto& tx : head.Transactions()) rawdb::DeleteTxLookupEntry(*batch, tx->Hash());
    rawdb::DeleteBlock(*batch, head.Hash(), head.Number());
    rawdb::DeleteCanonicalHash(*batch, head.Number());
    // Reads go to db_, which the queued deletions have not reached yet, so the walk is not
    // disturbed by its own batch.
    auto parent = GetBlock(head.ParentHash(), head.Number() - 1);
    if (!parent) return Err("missing parent of block " + blockId(head));
    head = std::move(*parent);
  }
  rawdb::WriteHeadHeaderHash(*batch, head.Hash());
  rawdb::WriteHeadBlockHash(*batch, head.Hash());
  if (auto s = batch->Write(); !s) return s;
  log::Info("Rewound chain head", "from", oldNumber, "to", head.Number(), "hash",
            head.Hash().HexPrefixed());
  setCurrent(std::move(head));
  return {};
}

}  // namespace eth
