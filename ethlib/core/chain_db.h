#pragma once
// The chain database schema: where headers, bodies, receipts, total difficulties, the canonical
// index, head markers, transaction lookups, chain rules and the schema version live in the
// key-value store. Everything that belongs to one block is written through one batch, so a
// crash leaves either the whole block or none of it.
//
// Layout (numbers are 8-byte big-endian so that keys sort by height):
//   "h" num hash        header RLP           "h" num hash "t"  total difficulty RLP
//   "h" num "n"         canonical hash        "H" hash          number
//   "b" num hash        body RLP             "r" num hash      receipts (storage form)
//   "l" txhash          [block hash, number, index]
//   "LastHeader", "LastBlock"                 head header / head block hash
//   "ethereum-config-" genesis hash           chain rules JSON
//   "BlockchainVersion"                       schema version RLP

#include <optional>

#include "ethlib/core/chain_config.h"
#include "ethlib/core/types/block.h"
#include "ethlib/core/types/receipt.h"
#include "ethlib/db/database.h"

namespace eth::rawdb {

inline constexpr uint64_t kBlockChainVersion = 3;

struct TxLookupEntry {
  Hash blockHash;
  uint64_t blockNumber = 0;
  uint64_t index = 0;
};

// Reads: an absent record is an empty optional; a store failure or a damaged record is an error.
Result<std::optional<Hash>> ReadCanonicalHash(const db::KeyValueStore& db, uint64_t number);
Result<std::optional<uint64_t>> ReadHeaderNumber(const db::KeyValueStore& db, const Hash& hash);
Result<std::optional<Header>> ReadHeader(const db::KeyValueStore& db, const Hash& hash, uint64_t number);
Result<std::optional<Body>> ReadBody(const db::KeyValueStore& db, const Hash& hash, uint64_t number);
// HasBody: whether a body is stored, without reading it.
Result<bool> HasBody(const db::KeyValueStore& db, const Hash& hash, uint64_t number);
Result<std::optional<Block>> ReadBlock(const db::KeyValueStore& db, const Hash& hash, uint64_t number);
Result<std::optional<uint256>> ReadTd(const db::KeyValueStore& db, const Hash& hash, uint64_t number);
Result<std::optional<Receipts>> ReadReceipts(const db::KeyValueStore& db, const Hash& hash, uint64_t number);
Result<std::optional<TxLookupEntry>> ReadTxLookupEntry(const db::KeyValueStore& db, const Hash& txHash);
Result<std::optional<Hash>> ReadHeadHeaderHash(const db::KeyValueStore& db);
Result<std::optional<Hash>> ReadHeadBlockHash(const db::KeyValueStore& db);
Result<std::optional<ChainConfig>> ReadChainConfig(const db::KeyValueStore& db, const Hash& genesis);
Result<std::optional<uint64_t>> ReadDatabaseVersion(const db::KeyValueStore& db);

// Writes into a batch; the caller writes the batch once the block's records are all in it.
void WriteCanonicalHash(db::Batch& b, const Hash& hash, uint64_t number);
void DeleteCanonicalHash(db::Batch& b, uint64_t number);
void WriteHeader(db::Batch& b, const Header& header);  // also the hash -> number entry
void WriteBody(db::Batch& b, const Hash& hash, uint64_t number, const Body& body);
void WriteBlock(db::Batch& b, const Block& block);  // header and body
void WriteTd(db::Batch& b, const Hash& hash, uint64_t number, const uint256& td);
void WriteReceipts(db::Batch& b, const Hash& hash, uint64_t number, const Receipts& receipts);
void WriteTxLookupEntries(db::Batch& b, const Block& block);
void DeleteTxLookupEntry(db::Batch& b, const Hash& txHash);
// DeleteBlock removes a block's header, hash -> number entry, body, total difficulty and receipts.
void DeleteBlock(db::Batch& b, const Hash& hash, uint64_t number);
void WriteHeadHeaderHash(db::Batch& b, const Hash& hash);
void WriteHeadBlockHash(db::Batch& b, const Hash& hash);
Status WriteChainConfig(db::Batch& b, const Hash& genesis, const ChainConfig& config);
void WriteDatabaseVersion(db::Batch& b, uint64_t version);

// CheckDatabaseVersion accepts a store with no version (and records the current one) or with the
// current one; any other fails with
// "database version mismatch: stored %d, expected %d".
Status CheckDatabaseVersion(db::KeyValueStore& db);

}  // namespace eth::rawdb
