/*
 * Translates typed chain records to and from the bytes of a key-value store. Readers that decode
 * go through the get template, which takes a key and a decoder, while the Write and Delete
 * functions only queue changes in the caller's batch, so nothing is readable until that batch is
 * written. CheckDatabaseVersion is the exception: it creates and writes a batch itself. Block
 * records need both number and hash in their key, so a caller holding only a hash first asks
 * ReadHeaderNumber. A record's reader, writer and deleter must build the same key, so a change to
 * one has to be made in all.
 */
#include "ethlib/core/chain_db.h"

#include <string>

namespace eth::rawdb {
namespace {

// These strings are stored as key bytes; changing one makes the records of existing databases
// impossible to find.
constexpr std::string_view kHeadHeaderKey = "LastHeader";
constexpr std::string_view kHeadBlockKey = "LastBlock";
constexpr std::string_view kConfigPrefix = "ethereum-config-";
constexpr std::string_view kVersionKey = "BlockchainVersion";

// Appends the most significant byte first, so 258 becomes 00 00 00 00 00 00 01 02 and byte-wise
// key order matches numeric order.
void appendNumber(Bytes& k, uint64_t n) {
  for (int i = 7; i >= 0; --i) k.push_back(uint8_t(n >> (8 * i)));
}

// A null hash or a zero suffix is left out of the key. The three record kinds under 'h' stay
// distinct by length: 10 bytes for a canonical hash, 41 for a header and 42 for a total
// difficulty.
Bytes key(char prefix, uint64_t number, const Hash* hash, char suffix = 0) {
  Bytes k{uint8_t(prefix)};
  appendNumber(k, number);
  if (hash) Append(k, hash->View());
  if (suffix) k.push_back(uint8_t(suffix));
  return k;
}

Bytes hashKey(char prefix, const Hash& hash) {
  Bytes k{uint8_t(prefix)};
  Append(k, hash.View());
  return k;
}

Bytes configKey(const Hash& genesis) { return Concat(AsView(kConfigPrefix), genesis.View()); }

// get turns "absent" and "damaged" apart from store failures, with the record's name in errors.
template <typename T, typename Decode>
Result<std::optional<T>> get(const db::KeyValueStore& db, const Bytes& k, const char* what, Decode decode) {
  auto raw = db.Get(k);
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<T>();
  // The view may point into raw, which ends with this call, so a decoder must return a value that
  // does not borrow from its input.
  Result<T> v = decode(BytesView(**raw));
  // A five-byte canonical hash, for instance, yields "invalid canonical hash record: want 32
  // bytes, have 5".
  if (!v) return Err(std::string("invalid ") + what + " record: " + v.error().message);
  return std::optional<T>(std::move(*v));
}

Result<Hash> decodeHash(BytesView b) {
  // The length is checked first because Hash::FromView also takes shorter input; without this a
  // truncated record would pass as a hash.
  if (b.size() != 32) return Err("want 32 bytes, have " + std::to_string(b.size()));
  return Hash::FromView(b);
}

Result<uint64_t> decodeNumber(BytesView b) {
  if (b.size() != 8) return Err("want 8 bytes, have " + std::to_string(b.size()));
  uint64_t n = 0;
  // Inverse of appendNumber: each byte moves the earlier ones up by eight bits, so a final 01 02
  // gives 1 * 256 + 2 = 258.
  for (uint8_t c : b) n = n << 8 | c;
  return n;
}

Bytes numberBytes(uint64_t n) {
  Bytes b;
  appendNumber(b, n);
  return b;
}

}  // namespace

Result<std::optional<Hash>> ReadCanonicalHash(const db::KeyValueStore& db, uint64_t number) {
  return get<Hash>(db, key('h', number, nullptr, 'n'), "canonical hash", decodeHash);
}

Result<std::optional<uint64_t>> ReadHeaderNumber(const db::KeyValueStore& db, const Hash& hash) {
  return get<uint64_t>(db, hashKey('H', hash), "header number", decodeNumber);
}

Result<std::optional<Header>> ReadHeader(const db::KeyValueStore& db, const Hash& hash, uint64_t number) {
  return get<Header>(db, key('h', number, &hash), "header", [](BytesView b) { return Header::Decode(b); });
}

Result<std::optional<Body>> ReadBody(const db::KeyValueStore& db, const Hash& hash, uint64_t number) {
  return get<Body>(db, key('b', number, &hash), "body", [](BytesView b) { return Body::Decode(b); });
}

// Only the key's presence is tested, so a damaged body still counts as stored and fails later in
// ReadBody.
Result<bool> HasBody(const db::KeyValueStore& db, const Hash& hash, uint64_t number) {
  return db.Has(key('b', number, &hash));
}

// A missing header and a missing body both give an empty optional, so the caller cannot tell which
// one was absent. A damaged record or a store failure in either is passed on as an error.
Result<std::optional<Block>> ReadBlock(const db::KeyValueStore& db, const Hash& hash, uint64_t number) {
  auto header = ReadHeader(db, hash, number);
  if (!header) return std::unexpected(header.error());
  if (!*header) return std::optional<Block>();
  auto body = ReadBody(db, hash, number);
  if (!body) return std::unexpected(body.error());
  if (!*body) return std::optional<Block>();
  // The whole body, withdrawals included (Shanghai on): a block read back equals the one stored.
  return std::optional<Block>(NewBlockWithHeader(**header).WithBody(std::move(**body)));
}

Result<std::optional<uint256>> ReadTd(const db::KeyValueStore& db, const Hash& hash, uint64_t number) {
  return get<uint256>(db, key('h', number, &hash, 't'), "total difficulty", [](BytesView b) -> Result<uint256> {
    // Decoding has two stages, RLP structure and then integer range; get reports a failure of
    // either as a damaged total difficulty.
    auto item = rlp::Decode(b);
    if (!item) return std::unexpected(item.error());
    return rlp::ToUint256(*item);
  });
}

Result<std::optional<Receipts>> ReadReceipts(const db::KeyValueStore& db, const Hash& hash, uint64_t number) {
  return get<Receipts>(db, key('r', number, &hash), "receipts",
                       [](BytesView b) { return DecodeReceiptsForStorage(b); });
}

Result<std::optional<TxLookupEntry>> ReadTxLookupEntry(const db::KeyValueStore& db, const Hash& txHash) {
  return get<TxLookupEntry>(db, hashKey('l', txHash), "transaction lookup",
                            [](BytesView b) -> Result<TxLookupEntry> {
                              auto items = rlp::DecodeList(b);
                              if (!items) return std::unexpected(items.error());
                              if (items->size() != 3) return Err("want 3 fields");
                              auto h = rlp::ToHash((*items)[0]);
                              auto n = rlp::ToUint64((*items)[1]);
                              auto i = rlp::ToUint64((*items)[2]);
                              // The three conversions are checked together, so the error does not
                              // say which field was bad.
                              if (!h || !n || !i) return Err("malformed fields");
                              return TxLookupEntry{*h, *n, *i};
                            });
}

Result<std::optional<Hash>> ReadHeadHeaderHash(const db::KeyValueStore& db) {
  return get<Hash>(db, ToBytes(kHeadHeaderKey), "head header", decodeHash);
}

Result<std::optional<Hash>> ReadHeadBlockHash(const db::KeyValueStore& db) {
  return get<Hash>(db, ToBytes(kHeadBlockKey), "head block", decodeHash);
}

Result<std::optional<ChainConfig>> ReadChainConfig(const db::KeyValueStore& db, const Hash& genesis) {
  return get<ChainConfig>(db, configKey(genesis), "chain config", [](BytesView b) -> Result<ChainConfig> {
    // The final false turns exceptions off: bad text comes back as a discarded value, which the
    // next line turns into an ordinary error.
    auto j = nlohmann::json::parse(b.begin(), b.end(), nullptr, false);
    if (j.is_discarded()) return Err("not JSON");
    return ChainConfig::FromJson(j);
  });
}

Result<std::optional<uint64_t>> ReadDatabaseVersion(const db::KeyValueStore& db) {
  return get<uint64_t>(db, ToBytes(kVersionKey), "database version", [](BytesView b) -> Result<uint64_t> {
    auto item = rlp::Decode(b);
    if (!item) return std::unexpected(item.error());
    return rlp::ToUint64(*item);
  });
}

// The key holds only the number, so writing a second hash at the same height replaces the first.
void WriteCanonicalHash(db::Batch& b, const Hash& hash, uint64_t number) {
  b.Put(key('h', number, nullptr, 'n'), hash.View());
}
// Removes just the index entry; the block's own records stay readable by hash and number.
void DeleteCanonicalHash(db::Batch& b, uint64_t number) { b.Delete(key('h', number, nullptr, 'n')); }

void WriteHeader(db::Batch& b, const Header& header) {
  Hash hash = header.Hash();
  // This entry is what lets ReadHeaderNumber supply the number that the header key below needs.
  b.Put(hashKey('H', hash), numberBytes(header.number));
  b.Put(key('h', header.number, &hash), header.Encode());
}

void WriteBody(db::Batch& b, const Hash& hash, uint64_t number, const Body& body) {
  b.Put(key('b', number, &hash), body.Encode());
}

// The header is filed under the hash of the header and the body under the block's hash; ReadBlock
// finds both because the two are equal.
void WriteBlock(db::Batch& b, const Block& block) {
  WriteHeader(b, block.Header());
  WriteBody(b, block.Hash(), block.Number(), block.Body());
}

void WriteTd(db::Batch& b, const Hash& hash, uint64_t number, const uint256& td) {
  b.Put(key('h', number, &hash, 't'), rlp::EncodeUint(td));
}

void WriteReceipts(db::Batch& b, const Hash& hash, uint64_t number, const Receipts& receipts) {
  b.Put(key('r', number, &hash), EncodeReceiptsForStorage(receipts));
}

void WriteTxLookupEntries(db::Batch& b, const Block& block) {
  // Counts positions from 0 in block order; a block without transactions queues nothing.
  uint64_t index = 0;
  for (const auto& tx : block.Transactions()) {
    Bytes entry = rlp::ListBuilder()
                      .Bytes_(block.Hash().View())
                      .Uint(block.Number())
                      .Uint(index++)
                      .Finish();
    // Keyed by transaction hash alone, so if the same transaction is later recorded for another
    // block, the newer entry replaces this one.
    b.Put(hashKey('l', tx->Hash()), entry);
  }
}

void DeleteTxLookupEntry(db::Batch& b, const Hash& txHash) { b.Delete(hashKey('l', txHash)); }

// The canonical entry, head markers and transaction lookups are left alone. A caller that also
// wants the lookups gone needs the transaction hashes, so it has to read the body before this
// batch is written.
void DeleteBlock(db::Batch& b, const Hash& hash, uint64_t number) {
  b.Delete(hashKey('H', hash));
  b.Delete(key('h', number, &hash));
  b.Delete(key('h', number, &hash, 't'));
  b.Delete(key('b', number, &hash));
  b.Delete(key('r', number, &hash));
}

void WriteHeadHeaderHash(db::Batch& b, const Hash& hash) { b.Put(ToBytes(kHeadHeaderKey), hash.View()); }
void WriteHeadBlockHash(db::Batch& b, const Hash& hash) { b.Put(ToBytes(kHeadBlockKey), hash.View()); }

Status WriteChainConfig(db::Batch& b, const Hash& genesis, const ChainConfig& config) {
  // Held in a named string because AsView only refers to its bytes, which must live until Put has
  // run.
  std::string text = config.ToJson().dump();
  b.Put(configKey(genesis), AsView(text));
  return {};
}

void WriteDatabaseVersion(db::Batch& b, uint64_t version) { b.Put(ToBytes(kVersionKey), rlp::EncodeUint(version)); }

Status CheckDatabaseVersion(db::KeyValueStore& db) {
  auto stored = ReadDatabaseVersion(db);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) {
    auto b = db.NewBatch();
    WriteDatabaseVersion(*b, kBlockChainVersion);
    // A failed write is returned, so a store that cannot record its version does not pass the
    // check.
    return b->Write();
  }
  // Any difference fails, in both directions: with version 3 expected, a stored 2 and a stored 4
  // are both refused.
  if (**stored != kBlockChainVersion) {
    return Err("database version mismatch: stored " + std::to_string(**stored) + ", expected " +
               std::to_string(kBlockChainVersion));
  }
  return {};
}

}  // namespace eth::rawdb
