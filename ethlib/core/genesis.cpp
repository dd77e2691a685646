/*
 * Turns a JSON genesis description into block 0 and reconciles it with a chain database. Text
 * passes through parseGenesis and its field helpers into a Genesis; ToBlock loads the accounts
 * into an empty state to obtain the root and builds the header around it; Commit stores that block
 * with its markers and rules. SetupGenesisBlock either commits into an empty store or compares the
 * block hash and the rules with those already there. Errors are passed up as Result or Status
 * values, and decoding stops at the first one.
 */
#include "ethlib/core/genesis.h"

#include <cctype>
#include <sstream>

#include "ethlib/common/hex_json.h"
#include "ethlib/common/number_text.h"
#include "ethlib/common/quote_text.h"
#include "ethlib/core/chain_db.h"
#include "ethlib/log/logger.h"
#include "ethlib/state/statedb.h"
#include "ethlib/state/trie_database.h"

namespace eth {
namespace {

using OJson = nlohmann::ordered_json;

// The casts matter because std::tolower is undefined for negative values, which a plain char can
// hold for bytes outside ASCII.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// field finds key in obj: the exact key first, then the first case-insensitive match. A null
// value counts as absent unless keepNull.
const OJson* field(const OJson& obj, std::string_view key, bool keepNull = false) {
  const OJson* found = nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) {
    found = &*it;
  } else {
    // An ordered_json object iterates in insertion order, so among several inexact matches the one
    // earliest in the file wins.
    for (auto i = obj.begin(); i != obj.end(); ++i) {
      if (equalFold(i.key(), key)) {
        found = &*i;
        break;
      }
    }
  }
  // An exact key holding null hides a differently cased key that has a value, since no second
  // search is made.
  if (found && found->is_null() && !keepNull) return nullptr;
  return found;
}

const char* jsonKind(const OJson& v) {
  switch (v.type()) {
    case OJson::value_t::number_integer:
    case OJson::value_t::number_unsigned:
    case OJson::value_t::number_float: return "number";
    case OJson::value_t::boolean: return "bool";
    case OJson::value_t::array: return "array";
    case OJson::value_t::object: return "object";
    case OJson::value_t::null: return "null";
    default: return "string";
  }
}

Error typeError(const OJson& v, std::string_view owner, std::string_view key, std::string_view want) {
  return Error("json: cannot unmarshal " + std::string(jsonKind(v)) + " into " + std::string(owner) +
               " field " + std::string(key) + " of type " + std::string(want));
}

Result<uint64_t> parseUint64(std::string_view s) { return ParseHexOrDecimal64(s); }

// Negative amounts cannot describe a balance or difficulty, so they are refused like
// malformed text.
Result<uint256> parseUint256(std::string_view s) {
  auto v = ParseHexOrDecimal256(s);
  if (!v) return std::unexpected(v.error());
  if (v->Sign() < 0) return Err("invalid hex or decimal integer " + QuoteText(s));
  return v->ToUint256();
}

// A null code or extraData gets this far, because those lookups keep null, and is refused as a
// non-string instead of counting as absent.
Result<Bytes> parseBytes(const OJson& v) {
  if (!v.is_string()) return Err("cannot unmarshal non-string as hex data");
  return ParseHexData(v.get_ref<const std::string&>());
}

// Only the address keys of alloc pass prefixOptional as true; storage keys and JSON values pass
// false.
template <size_t N>
Result<FixedBytes<N>> parseFixed(std::string_view s, const char* kind, bool prefixOptional) {
  return ParseFixedHex<FixedBytes<N>>(s, kind, !prefixOptional);
}

template <size_t N>
Result<FixedBytes<N>> parseFixedJson(const OJson& v, const char* kind) {
  if (!v.is_string()) return Err("cannot unmarshal non-string as hex data");
  return parseFixed<N>(v.get_ref<const std::string&>(), kind, false);
}

// Reads an optional hex-or-decimal string field into out.
template <typename T, typename Parse>
Status readNumber(const OJson& obj, std::string_view owner, std::string_view key, T& out, Parse parse) {
  const OJson* v = field(obj, key);
  // An absent or null field succeeds and leaves out untouched, so the default stands. Required
  // fields need a separate check by the caller.
  if (!v) return {};
  // A bare JSON number is refused: "nonce": "5" is parsed, "nonce": 5 is a type error.
  if (!v->is_string()) return std::unexpected(typeError(*v, owner, key, "string"));
  auto r = parse(v->get_ref<const std::string&>());
  if (!r) return std::unexpected(r.error());
  out = *r;
  return {};
}

// Keeps "not given" apart from zero: a base fee of "0x0" sets out to 0, while an absent or null
// one leaves it empty. ToBlock relies on this when it decides whether block 0 gets the later
// header fields.
template <typename T, typename Parse>
Status readOptional(const OJson& obj, std::string_view key, std::optional<T>& out, Parse parse) {
  if (!field(obj, key)) return {};
  T v{};
  if (auto s = readNumber(obj, "Genesis", key, v, parse); !s) return s;
  out = v;
  return {};
}

Result<GenesisAccount> parseAccount(const OJson& obj) {
  if (!obj.is_object()) return std::unexpected(typeError(obj, "GenesisAccount", "", "object"));
  GenesisAccount acc;
  if (const OJson* code = field(obj, "code", true)) {
    auto b = parseBytes(*code);
    if (!b) return std::unexpected(b.error());
    acc.code = std::move(*b);
  }
  if (const OJson* storage = field(obj, "storage")) {
    if (!storage->is_object()) return std::unexpected(typeError(*storage, "GenesisAccount", "storage", "object"));
    for (auto it = storage->begin(); it != storage->end(); ++it) {
      auto k = parseFixed<32>(it.key(), "common.Hash", false);
      if (!k) return std::unexpected(k.error());
      auto val = parseFixedJson<32>(it.value(), "common.Hash");
      if (!val) return std::unexpected(val.error());
      acc.storage[Hash(*k)] = Hash(*val);
    }
  }
  const OJson* balance = field(obj, "balance");
  if (balance) {
    auto s = readNumber(obj, "GenesisAccount", "balance", acc.balance, parseUint256);
    if (!s) return std::unexpected(s.error());
  }
  if (auto s = readNumber(obj, "GenesisAccount", "nonce", acc.nonce, parseUint64); !s)
    return std::unexpected(s.error());
  // Checked last, so a malformed code, storage or nonce is reported ahead of a missing balance.
  if (!balance) return Err("missing required field 'balance' for GenesisAccount");
  return acc;
}

// canonicalConfig renames the chain rule keys matched case-insensitively to their exact
// spelling, so the rule reader sees one spelling.
nlohmann::json canonicalConfig(const OJson& obj) {
  // Only the keys listed here and those in kForkBlocks are copied. A new rule key must be added to
  // one of them, or it is dropped before ChainConfig::FromJson sees it.
  std::vector<const char*> keys = {"chainId", "daoForkSupport", "eip150Hash", "byzantiumBlock",
                                   "terminalTotalDifficulty", "terminalTotalDifficultyPassed",
                                   "ethash", "clique"};
  for (const auto& e : kForkBlocks) keys.push_back(e.key);
  nlohmann::json out = nlohmann::json::object();
  for (const char* k : keys) {
    // The dump and parse round trip converts from ordered_json to the plain json type that the
    // rule reader takes.
    if (const OJson* v = field(obj, k)) out[k] = nlohmann::json::parse(v->dump());
  }
  // The keys inside clique need the same renaming. A clique value that is not an object stays as
  // it is, for the rule reader to judge.
  if (out.contains("clique") && out["clique"].is_object()) {
    OJson clique = OJson::parse(out["clique"].dump());
    nlohmann::json c = nlohmann::json::object();
    for (const char* k : {"period", "epoch"})
      if (const OJson* v = field(clique, k)) c[k] = nlohmann::json::parse(v->dump());
    out["clique"] = c;
  }
  return out;
}

Result<Genesis> parseGenesis(const OJson& obj) {
  if (!obj.is_object()) return std::unexpected(typeError(obj, "Genesis", "", "object"));
  Genesis g;
  if (const OJson* config = field(obj, "config")) {
    if (!config->is_object()) return std::unexpected(typeError(*config, "Genesis", "config", "object"));
    auto c = ChainConfig::FromJson(canonicalConfig(*config));
    if (!c) return std::unexpected(c.error());
    g.config = *c;
  }
  Status s;
  if (!(s = readNumber(obj, "Genesis", "nonce", g.nonce, parseUint64))) return std::unexpected(s.error());
  if (!(s = readNumber(obj, "Genesis", "timestamp", g.timestamp, parseUint64))) return std::unexpected(s.error());
  if (const OJson* v = field(obj, "parentHash")) {
    auto h = parseFixedJson<32>(*v, "common.Hash");
    if (!h) return std::unexpected(h.error());
    g.parentHash = *h;
  }
  if (const OJson* v = field(obj, "extraData", true)) {
    auto b = parseBytes(*v);
    if (!b) return std::unexpected(b.error());
    g.extraData = std::move(*b);
  }
  if (!(s = readNumber(obj, "Genesis", "gasLimit", g.gasLimit, parseUint64))) return std::unexpected(s.error());
  if (!(s = readNumber(obj, "Genesis", "difficulty", g.difficulty, parseUint256))) return std::unexpected(s.error());
  if (!(s = readOptional(obj, "baseFeePerGas", g.baseFee, parseUint256))) return std::unexpected(s.error());
  if (!(s = readOptional(obj, "excessBlobGas", g.excessBlobGas, parseUint64))) return std::unexpected(s.error());
  if (!(s = readOptional(obj, "blobGasUsed", g.blobGasUsed, parseUint64))) return std::unexpected(s.error());
  if (const OJson* v = field(obj, "mixHash")) {
    auto h = parseFixedJson<32>(*v, "common.Hash");
    if (!h) return std::unexpected(h.error());
    g.mixHash = *h;
  }
  if (const OJson* v = field(obj, "coinbase")) {
    auto a = parseFixedJson<20>(*v, "common.Address");
    if (!a) return std::unexpected(a.error());
    g.coinbase = *a;
  }
  const OJson* alloc = field(obj, "alloc");
  if (alloc) {
    if (!alloc->is_object()) return std::unexpected(typeError(*alloc, "Genesis", "alloc", "object"));
    for (auto it = alloc->begin(); it != alloc->end(); ++it) {
      auto addr = parseFixed<20>(it.key(), "common.Address", true);
      if (!addr) return std::unexpected(addr.error());
      auto acc = parseAccount(it.value());
      if (!acc) return std::unexpected(acc.error());
      // Keys with and without the 0x prefix can name the same address; the later entry then
      // replaces the earlier account whole, without merging.
      g.alloc[Address(*addr)] = std::move(*acc);
    }
  }
  // Required fields are checked after decoding, in this order.
  if (!field(obj, "gasLimit")) return Err("missing required field 'gasLimit' for Genesis");
  // A null difficulty counts as missing here, while an explicit zero passes.
  if (!field(obj, "difficulty")) return Err("missing required field 'difficulty' for Genesis");
  if (!alloc) return Err("missing required field 'alloc' for Genesis");
  return g;
}

}  // namespace

const ChainConfig& DefaultChainConfig() {
  // A function-local static is initialised once, even with concurrent callers, and the returned
  // reference stays valid while the program runs. Forks not set here keep the defaults of
  // ChainConfig.
  static const ChainConfig c = [] {
    ChainConfig d;
    d.chainId = uint256(1337);
    d.homesteadBlock = 0;
    d.eip150Block = 0;
    d.eip155Block = 0;
    d.eip158Block = 0;
    d.byzantiumBlock = 0;
    d.ethash = true;
    return d;
  }();
  return c;
}

Result<Genesis> Genesis::FromJson(std::string_view text) {
  OJson j;
  try {
    // Reading from a stream stops after the first value, as a streaming decoder does.
    std::istringstream in{std::string(text)};
    in >> j;
  } catch (const OJson::exception& e) {
    return Err(e.what());
  }
  return parseGenesis(j);
}

Result<Block> Genesis::ToBlock(db::KeyValueStore* store) const {
  std::shared_ptr<state::Database> sdb;
  // Without a store the state lives in memory, which is enough when only the block and its hash
  // are wanted, as in the comparison SetupGenesisBlock makes.
  if (store) {
    sdb = std::make_shared<state::TrieDatabase>(*store);
  } else {
    sdb = state::NewMemoryStateDatabase();
  }
  // Block 0 has no parent state to build on, so the accounts go into an empty trie.
  auto st = state::StateDB::Open(kEmptyRootHash, sdb);
  if (!st) return std::unexpected(st.error());
  state::StateDB& s = **st;
  for (const auto& [addr, acc] : alloc) {
    s.AddBalance(addr, acc.balance);
    s.SetCode(addr, acc.code);
    s.SetNonce(addr, acc.nonce);
    for (const auto& [k, v] : acc.storage) {
      // Storage keys and values are read as big-endian numbers: a key of 31 zero bytes followed by
      // 01 is slot 1.
      s.SetState(addr, uint256::FromBigEndian(k.View()), uint256::FromBigEndian(v.View()));
    }
  }
  // Commit writes the state to the store, IntermediateRoot only computes its root. Both must give
  // the same root for the same accounts, or SetupGenesisBlock would reject a genesis file that
  // matches the stored block.
  auto root = store ? s.Commit(false) : s.IntermediateRoot(false);
  if (!root) return std::unexpected(root.error());
  // The setters above report nothing to this loop, so a database failure during them is picked up
  // here, before the root goes into a header.
  if (auto& err = s.DatabaseError()) return std::unexpected(*err);

  Header h;
  h.number = 0;
  // Stores the nonce big-endian: for 0x42 the shift is 0 at i = 7, so the last byte is 0x42 and
  // the other seven are zero.
  for (int i = 0; i < 8; ++i) h.nonce[i] = uint8_t(nonce >> (56 - 8 * i));
  h.time = timestamp;
  h.parentHash = parentHash;
  h.extra = extraData;
  // A Genesis cannot ask for a limit of zero, because zero is replaced here; the replacement is
  // part of the block's hash.
  h.gasLimit = gasLimit ? gasLimit : kGenesisGasLimit;
  h.gasUsed = 0;
  h.difficulty = difficulty;
  h.mixDigest = mixHash;
  h.coinbase = coinbase;
  h.root = *root;
  // Only a file that names its base fee gets the later header fields: files written before
  // them keep their block 0 (and its hash), and the child of such a block 0 starts the fee
  // market at the initial base fee.
  if (!config || !baseFee || !config->IsLondon(0)) return NewBlock(h, {}, {}, {});
  h.baseFee = *baseFee;
  // Blob values given in the file are ignored unless Cancun is active at number 0 and the genesis
  // time.
  if (config->IsCancun(0, timestamp)) {
    h.blobGasUsed = blobGasUsed.value_or(0);
    h.excessBlobGas = excessBlobGas.value_or(0);
    h.parentBeaconRoot = Hash();
  }
  std::optional<Withdrawals> withdrawals;
  // An empty list is not the same as no list: NewBlock receives a present value under Shanghai and
  // nullopt before it.
  if (config->IsShanghai(0, timestamp)) withdrawals = Withdrawals{};
  return NewBlock(h, {}, {}, {}, std::move(withdrawals));
}

Result<Block> Genesis::Commit(db::KeyValueStore& store) const {
  if (!config) return Err("genesis has no chain configuration");
  // The state is written ahead of the batch. If a later step fails, state data may remain, but no
  // canonical hash points to it, so the next SetupGenesisBlock still takes the database as empty
  // and commits again.
  auto block = ToBlock(&store);
  if (!block) return std::unexpected(block.error());
  // One batch keeps the block, its markers and its rules together, so that the canonical hash does
  // not appear without the data it leads to.
  auto batch = store.NewBatch();
  // With no ancestors, the total difficulty of block 0 is its own difficulty.
  rawdb::WriteTd(*batch, block->Hash(), 0, block->Difficulty());
  rawdb::WriteBlock(*batch, *block);
  rawdb::WriteReceipts(*batch, block->Hash(), 0, {});
  rawdb::WriteCanonicalHash(*batch, block->Hash(), 0);
  rawdb::WriteHeadBlockHash(*batch, block->Hash());
  rawdb::WriteHeadHeaderHash(*batch, block->Hash());
  if (auto s = rawdb::WriteChainConfig(*batch, block->Hash(), *config); !s) return std::unexpected(s.error());
  if (auto s = batch->Write(); !s) return std::unexpected(s.error());
  return block;
}

Result<GenesisSetup> SetupGenesisBlock(db::KeyValueStore& store, const Genesis* genesis) {
  // Refused before the database is touched; the code below dereferences genesis->config without
  // another check.
  if (genesis && !genesis->config) return Err("genesis has no chain configuration");
  auto stored = rawdb::ReadCanonicalHash(store, 0);
  if (!stored) return std::unexpected(stored.error());
  // The canonical hash at number 0 tells whether the database was set up. A failed read was
  // handled above, so an empty value here means there is no block 0 yet.
  if (!*stored) {
    // Declared outside the inner branch because genesis may point to it until the return below.
    Genesis fallback;
    if (!genesis) {
      log::Info("Writing default main-net genesis block");
      fallback = DefaultGenesisBlock();
      genesis = &fallback;
    } else {
      log::Info("Writing custom genesis block");
    }
    auto block = genesis->Commit(store);
    if (!block) return std::unexpected(block.error());
    return GenesisSetup{*genesis->config, block->Hash()};
  }
  const Hash storedHash = **stored;
  if (genesis) {
    auto block = genesis->ToBlock(nullptr);
    if (!block) return std::unexpected(block.error());
    // The hash covers the header and, through the state root, the accounts. The rules affect it
    // only where they select header fields, so a file that just moves a later fork can pass here
    // and is judged by CheckCompatible further down.
    if (block->Hash() != storedHash) {
      return Err("database already contains an incompatible genesis block (have " + storedHash.Hex() +
                 ", new " + block->Hash().Hex() + ")");
    }
  }
  // The rules to use: the file's, the main network's for its own genesis, or what is stored.
  std::optional<ChainConfig> next;
  // When neither case applies, next stays empty: no file was given and the stored block 0 is not
  // the main network's.
  if (genesis) {
    next = genesis->config;
  } else if (storedHash == kMainnetGenesisHash) {
    next = MainnetChainConfig();
  }
  auto storedConfig = rawdb::ReadChainConfig(store, storedHash);
  if (!storedConfig) return std::unexpected(storedConfig.error());
  auto write = [&](const ChainConfig& c) -> Status {
    auto batch = store.NewBatch();
    if (auto s = rawdb::WriteChainConfig(*batch, storedHash, c); !s) return s;
    return batch->Write();
  };
  // With no stored rules there is nothing to compare against, so the chosen ones are written
  // without a compatibility check.
  if (!*storedConfig) {
    if (!next) next = DefaultChainConfig();
    log::Warn("Found genesis block without chain config");
    if (auto s = write(*next); !s) return std::unexpected(s.error());
    return GenesisSetup{*next, storedHash};
  }
  // Nothing was supplied to replace the stored rules, so they are returned as they are and nothing
  // is written.
  if (!next) return GenesisSetup{**storedConfig, storedHash};
  // Check the new rules against those the chain has already run under.
  auto head = rawdb::ReadHeadHeaderHash(store);
  if (!head) return std::unexpected(head.error());
  uint64_t height = 0;
  // With no head header recorded, the height stays 0 and the rules are compared as for a chain
  // holding only block 0.
  if (*head) {
    auto number = rawdb::ReadHeaderNumber(store, **head);
    if (!number) return std::unexpected(number.error());
    // Falling back to height 0 here would check the rules as if no later block had run under them,
    // so the gap is an error.
    if (!*number) return Err("missing block number for head header hash");
    height = **number;
  }
  if (auto s = (*storedConfig)->CheckCompatible(*next, height); !s) return std::unexpected(s.error());
  // Written only after the check passes, so refused rules leave the stored ones in place.
  if (auto s = write(*next); !s) return std::unexpected(s.error());
  return GenesisSetup{*next, storedHash};
}

}  // namespace eth
