/*
 * Replays blockchain tests against an in-memory chain and writes a JSON line for each case run or
 * skipped. RunBlockTests filters by network, consults the skip list and calls runCase, which
 * builds a new database for every case, so cases share no chain state. Within a case the order is
 * fixed: writeGenesis must fill the database before BlockChain::New opens it, then importBlock
 * adds the blocks in file order, and the final head is compared last. The first error ends the
 * case and becomes its message.
 */
#include "tools/evm/block_runner.h"

#include <ostream>

#include "ethlib/common/hex.h"
#include "ethlib/consensus/ethash.h"
#include "ethlib/core/blockchain.h"
#include "ethlib/core/chain_db.h"
#include "ethlib/db/memory_database.h"
#include "ethlib/state/database.h"
#include "tools/evm/test_util.h"

namespace evmtool {
namespace {

using eth::Err;

// writeGenesis stores the case's block 0. The header is taken from the file's encoding, since
// some carry fields a genesis description has no room for (gas used, the later rule sets'
// fields); the state is built from "pre" and must match the header's root.
eth::Status writeGenesis(eth::db::KeyValueStore& db, const json& test) {
  auto rlp = Data(test, "genesisRLP");
  if (!rlp) return std::unexpected(rlp.error());
  auto block = eth::Block::Decode(*rlp);
  if (!block) return Err("genesis rlp: " + block.error().message);
  auto wantHash = Hash32(test.at("genesisBlockHeader"), "hash");
  if (!wantHash) return std::unexpected(wantHash.error());
  // Compared before any state is built, so a decoding difference is reported as such and not as a
  // wrong state root.
  if (block->Hash() != *wantHash) return Err("genesis hash " + block->Hash().HexPrefixed());
  auto st = eth::state::StateDB::Open(eth::kEmptyRootHash,
                                      std::make_shared<eth::state::TrieDatabase>(db));
  if (!st) return std::unexpected(st.error());
  if (auto s = LoadAccounts(test.at("pre"), **st); !s) return s;
  // The false keeps empty accounts listed in "pre", which would otherwise be missing from the
  // root.
  auto root = (*st)->Commit(false);
  if (!root) return std::unexpected(root.error());
  if (*root != block->Root()) return Err("genesis state root " + root->HexPrefixed());
  // The block's records and the head markers go out in one batch. At block 0 the total difficulty
  // is the block's own difficulty, and the receipt list is empty.
  auto batch = db.NewBatch();
  eth::rawdb::WriteTd(*batch, block->Hash(), 0, block->Difficulty());
  eth::rawdb::WriteBlock(*batch, *block);
  eth::rawdb::WriteReceipts(*batch, block->Hash(), 0, {});
  eth::rawdb::WriteCanonicalHash(*batch, block->Hash(), 0);
  eth::rawdb::WriteHeadBlockHash(*batch, block->Hash());
  eth::rawdb::WriteHeadHeaderHash(*batch, block->Hash());
  return batch->Write();
}

// Matches by prefix, so a key with something appended to "expectException" counts too. The value
// is not examined: whatever error importBlock returns satisfies the expectation.
bool expectsFailure(const json& block) {
  for (const auto& [k, v] : block.items())
    if (k.rfind("expectException", 0) == 0) return true;
  return false;
}

// importBlock decodes and inserts one block of the case.
eth::Status importBlock(eth::BlockChain& chain, const json& b) {
  // A block that cannot even be decoded is reported like one the chain refuses, so undecodable
  // encodings count as rejected when the case expects an exception.
  auto rlp = Data(b, "rlp");
  if (!rlp) return std::unexpected(rlp.error());
  auto block = eth::Block::Decode(*rlp);
  if (!block) return std::unexpected(block.error());
  if (auto r = chain.InsertChain(std::span(&*block, 1)); !r) return std::unexpected(r.error());
  return {};
}

// Compares the listed balance, nonce, code and storage slots, and stops at the first difference.
// Accounts and slots absent from the expectation are not looked at here, but the head hash
// compared earlier in runCase covers the state root and so the whole state.
eth::Status checkAccount(eth::state::StateDB& st, const std::string& key, const json& want) {
  auto addr = eth::Address::FromHex(key);
  if (!addr) return Err("account " + key + ": " + addr.error().message);
  auto balance = U256(want, "balance");
  auto nonce = U64(want, "nonce");
  auto code = Data(want, "code");
  if (!balance || !nonce || !code) return Err("account " + key + ": malformed expectation");
  if (st.GetBalance(*addr) != *balance)
    return Err(key + ": balance " + st.GetBalance(*addr).ToDecimal() + ", want " +
               balance->ToDecimal());
  if (st.GetNonce(*addr) != *nonce) return Err(key + ": nonce " + std::to_string(st.GetNonce(*addr)));
  auto have = st.GetCode(*addr);
  if (!have || *have != *code) return Err(key + ": code");
  for (const auto& [k, v] : want.at("storage").items()) {
    // Keys and values are compared as numbers, so leading zeros in the file's text make no
    // difference.
    auto slot = U256Text(k);
    auto value = U256Text(v.get<std::string>());
    if (!slot || !value) return Err(key + ": malformed storage " + k);
    if (st.GetState(*addr, *slot) != *value)
      return Err(key + ": storage " + k + " is " + st.GetState(*addr, *slot).ToHex());
  }
  return {};
}

// runCase returns the first disagreement with the case's expectations.
eth::Status runCase(const json& test) {
  const std::string network = test.at("network").get<std::string>();
  auto config = eth::ChainConfigForTestFork(network);
  if (!config) return std::unexpected(config.error());
  eth::db::MemoryDatabase db;
  if (auto s = writeGenesis(db, test); !s) return s;
  eth::consensus::FakeEthash engine;  // the real clock: the suite's blocks are all in the past
  auto chain = eth::BlockChain::New(db, *config, engine);
  if (!chain) return Err("open: " + chain.error().message);
  size_t index = 0;
  for (const auto& b : test.at("blocks")) {
    const bool bad = expectsFailure(b);
    auto s = importBlock(**chain, b);
    const std::string at = "block " + std::to_string(index++);
    // A correctly refused block does not end the case; the following blocks are still imported on
    // the chain as it stands.
    if (bad && s) return Err(at + " accepted, expected rejection");
    if (!bad && !s) return Err(at + " rejected: " + s.error().message);
  }
  const eth::Block head = (*chain)->CurrentBlock();
  auto last = Hash32(test, "lastblockhash");
  if (!last) return std::unexpected(last.error());
  // Checked before the accounts, so a wrong choice of head is not mistaken for a wrong balance or
  // slot.
  if (head.Hash() != *last)
    return Err("head #" + std::to_string(head.Number()) + " " + head.Hash().HexPrefixed());
  // Cases with large final states give only its root.
  if (test.contains("postStateHash")) {
    auto want = Hash32(test, "postStateHash");
    if (!want) return std::unexpected(want.error());
    if (head.Root() != *want) return Err("head state root " + head.Root().HexPrefixed());
    return {};
  }
  auto st = (*chain)->State();
  if (!st) return Err("head state: " + st.error().message);
  for (const auto& [key, want] : test.at("postState").items())
    if (auto s = checkAccount(**st, key, want); !s) return s;
  return {};
}

// The case's name without the "_<network>" suffix the suite appends.
std::string baseName(const std::string& name, const std::string& network) {
  // "foo_Berlin" with network "Berlin" gives "foo". A name that is nothing but the suffix is kept
  // whole, so the result is not empty.
  const std::string suffix = "_" + network;
  if (name.size() > suffix.size() && name.ends_with(suffix))
    return name.substr(0, name.size() - suffix.size());
  return name;
}

}  // namespace

RunCounts RunBlockTests(const std::vector<std::string>& paths, const BlockTestOptions& opts,
                        std::ostream& out) {
  RunCounts c;
  auto skips = LoadSkipList(opts.skipFile);
  if (!skips) {
    // An unreadable skip list counts as one failure and no case runs, so the caller sees a failed
    // run instead of an empty success.
    out << json{{"error", skips.error().message}}.dump() << "\n";
    ++c.failed;
    return c;
  }
  ForEachTest(paths, out, c, [&](const std::string& file, const std::string& name, const json& t) {
    const std::string network = t.at("network").get<std::string>();
    // Cases of other networks leave no line and are not counted, unlike those on the skip list.
    if (!opts.network.empty() && network != opts.network) return;
    json line{{"name", name}, {"network", network}};
    // The short name is tried first, so its reason wins when the list has entries for both forms.
    const std::string* why = skips->Find(baseName(name, network), network);
    if (!why) why = skips->Find(name, network);
    if (why) {
      line["skipped"] = true;
      line["reason"] = *why;
      out << line.dump() << "\n";
      ++c.skipped;
      return;
    }
    auto s = runCase(t);
    line["pass"] = bool(s);
    if (!s) {
      line["file"] = file;
      line["error"] = s.error().message;
    }
    out << line.dump() << "\n";
    (s ? c.passed : c.failed)++;
  });
  return c;
}

}  // namespace evmtool
