/*
 * Turns the leaves of the account and storage tries under a state root into JSON. DumpState walks
 * the whole account trie and, through storageOf, the whole storage trie of each account, building
 * the answer in memory; StorageRange looks up one account and reads a bounded run of its slots.
 * Both get their trie nodes from nodes(), which needs the chain's state database to be a
 * TrieDatabase. Leaves are keyed by hash, and preimage() finds the original key where it can. A
 * trie that cannot be opened or walked ends the call with an error, not a partial answer.
 */
#include "ethlib/ethapi/state_dump.h"

#include "ethlib/common/hex.h"
#include "ethlib/rlp/rlp.h"
#include "ethlib/rpc/hexutil.h"
#include "ethlib/state/trie_database.h"
#include "ethlib/trie/iterator.h"
#include "ethlib/trie/secure_trie.h"

namespace eth::ethapi {
namespace {

// The pointer is borrowed: it does not keep the database alive, so something else must hold the
// database while the pointer is in use.
Result<trie::NodeDatabase*> nodes(Backend& b) {
  auto tdb = std::dynamic_pointer_cast<state::TrieDatabase>(b.Chain().StateDatabase());
  if (!tdb) return Err("state database cannot be walked");
  return &tdb->Nodes();
}

// slotValue decodes a stored slot (RLP of the minimal big-endian value) to 32 bytes.
std::string slotValue(BytesView rlpValue) {
  // For example, the bytes 82 03 e8 decode to 03 e8, which is 1000, and come out as 0x, sixty
  // zeros and 03e8. If decoding fails, v keeps its default.
  auto item = rlp::Decode(rlpValue);
  uint256 v;
  if (item) {
    if (auto b = rlp::ToBytes(*item)) v = uint256::FromBigEndian(*b);
  }
  auto be = v.ToBigEndian();
  return HexPrefixed(BytesView(be.data(), 32));
}

// A failed lookup and a preimage that was not recorded look the same to callers, which then fall
// back to the hashed key.
std::optional<Bytes> preimage(const trie::SecureTrie& t, BytesView hashed) {
  auto k = t.GetKey(hashed);
  if (!k || !*k) return std::nullopt;
  return **k;
}

Result<json> storageOf(trie::NodeDatabase* db, const Hash& root) {
  auto t = trie::SecureTrie::Open(root, db, false);
  if (!t) return std::unexpected(t.error());
  json out = json::object();
  trie::LeafIterator it(t->Inner());
  while (it.Next()) {
    auto key = preimage(*t, it.Key());
    out[key ? HexPrefixed(*key) : HexPrefixed(it.Key())] = slotValue(it.Value());
  }
  // Next returns false at the end of the trie and also on a failure, so only this check tells a
  // complete walk from a broken one.
  if (auto st = it.Error(); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

Result<json> DumpState(Backend& b, const Hash& root) {
  auto db = nodes(b);
  if (!db) return std::unexpected(db.error());
  auto t = trie::SecureTrie::Open(root, *db, false);
  if (!t) return std::unexpected(t.error());
  json accounts = json::object();
  trie::LeafIterator it(t->Inner());
  while (it.Next()) {
    auto acct = state::DecodeAccount(it.Value());
    if (!acct) return std::unexpected(acct.error());
    auto storage = storageOf(*db, acct->storageRoot);
    if (!storage) return std::unexpected(storage.error());
    // Code that cannot be read shows as "0x", the same as an account without code.
    auto code = b.Chain().StateDatabase()->ReadCode(acct->codeHash);
    auto addr = preimage(*t, it.Key());
    accounts[addr ? HexPrefixed(*addr) : HexPrefixed(it.Key())] = json{
        {"balance", acct->balance.ToDecimal()},
        {"nonce", acct->nonce},
        {"root", acct->storageRoot.HexPrefixed()},
        {"codeHash", acct->codeHash.HexPrefixed()},
        {"code", code && *code ? HexPrefixed(**code) : "0x"},
        {"storage", std::move(*storage)},
    };
  }
  if (auto st = it.Error(); !st) return std::unexpected(st.error());
  return json{{"root", root.HexPrefixed()}, {"accounts", std::move(accounts)}};
}

Result<json> StorageRange(Backend& b, state::StateDB& st, const Address& contract, const Bytes& keyStart,
                          uint64_t maxResult) {
  auto db = nodes(b);
  if (!db) return std::unexpected(db.error());
  // The commit must come before any trie is opened: tries are opened by root from the node
  // database, where changes held only in st would not be found.
  auto root = st.Commit(b.ChainConfig().IsEIP158(b.CurrentBlock().Number()));
  if (!root) return std::unexpected(root.error());
  auto accountTrie = trie::SecureTrie::Open(*root, *db, false);
  if (!accountTrie) return std::unexpected(accountTrie.error());
  auto raw = accountTrie->Get(contract.View());
  if (!raw) return std::unexpected(raw.error());
  json storage = json::object();
  json next = nullptr;
  // An account that does not exist is no error: the answer has empty storage and a null nextKey.
  if (!raw->empty()) {
    auto acct = state::DecodeAccount(*raw);
    if (!acct) return std::unexpected(acct.error());
    auto t = trie::SecureTrie::Open(acct->storageRoot, *db, false);
    if (!t) return std::unexpected(t.error());
    trie::LeafIterator it(t->Inner(), keyStart);
    uint64_t n = 0;
    while (it.Next()) {
      // The limit is tested on the slot after the last one taken. With maxResult 2 and three
      // slots, two are returned and nextKey is the third; with exactly two slots the loop ends by
      // itself and nextKey stays null.
      if (n == maxResult) {
        next = HexPrefixed(it.Key());
        break;
      }
      auto key = preimage(*t, it.Key());
      // Unlike in storageOf, the entry is named by the hashed key, and the preimage goes in "key",
      // null when unknown.
      storage[HexPrefixed(it.Key())] = json{{"key", key ? json(HexPrefixed(*key)) : json()}, {"value", slotValue(it.Value())}};
      ++n;
    }
    if (auto s = it.Error(); !s) return std::unexpected(s.error());
  }
  return json{{"storage", std::move(storage)}, {"nextKey", std::move(next)}};
}

}  // namespace eth::ethapi
