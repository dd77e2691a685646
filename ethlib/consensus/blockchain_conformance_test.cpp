// BlockchainTests from the Ethereum conformance suite: each test's block 0 and accounts are
// written, its blocks are imported one by one through the chain store with the fake-mode
// proof-of-work engine (seals unchecked), and the head and final accounts are compared.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

#include "ethlib/common/hex.h"
#include "ethlib/consensus/ethash.h"
#include "ethlib/core/blockchain.h"
#include "ethlib/core/chain_db.h"
#include "ethlib/core/genesis.h"
#include "ethlib/db/memory_database.h"

namespace eth::consensus {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Cases not run, by test name without its network suffix, with the reason.
const std::map<std::string, std::string>& skipped() {
  // Built once on first use; callers get a reference to this shared map, so an iterator from one
  // call to skipped() can be compared with end() from another.
  static const std::map<std::string, std::string> s = {
      {"wrongMixHash", "only the proof-of-work seal is wrong; seals are not verified (fake mode)"},
      {"wrongNonce", "only the proof-of-work seal is wrong; seals are not verified (fake mode)"},
  };
  return s;
}

std::string str(const json& j, const char* key) { return j.at(key).get<std::string>(); }
uint256 u256(const json& j) { return *uint256::FromString(j.get<std::string>()); }
uint64_t u64(const json& j) {
  auto v = u256(j);
  return v.w[0];
}
Bytes bytes(const json& j) { return *FromHexLoose(j.get<std::string>()); }
Hash h256(const json& j) { return Hash::FromView(*FromHexLoose(j.get<std::string>())); }
// Widens a short hex value to a full 32-byte word: "0x01" becomes 31 zero bytes followed by 01.
Hash slot(const json& j) { return Hash::FromView(BytesView(u256(j).ToBigEndian().data(), 32)); }

// Turns the JSON header and "pre" accounts into a genesis description. A missing key makes at()
// throw instead of leaving a field at its default.
Genesis genesisOf(const json& test, const ChainConfig& config) {
  const json& h = test.at("genesisBlockHeader");
  Genesis g;
  g.config = config;
  Bytes nonce = bytes(h.at("nonce"));
  // Folds the bytes in big-endian order, so 01 02 gives 1 << 8 | 2 = 258. The shift binds tighter
  // than the or.
  for (uint8_t b : nonce) g.nonce = g.nonce << 8 | b;
  g.timestamp = u64(h.at("timestamp"));
  g.parentHash = h256(h.at("parentHash"));
  g.extraData = bytes(h.at("extraData"));
  g.gasLimit = u64(h.at("gasLimit"));
  g.difficulty = u256(h.at("difficulty"));
  g.mixHash = h256(h.at("mixHash"));
  g.coinbase = Address::FromView(bytes(h.at("coinbase")));
  for (const auto& [addr, acc] : test.at("pre").items()) {
    // The subscript creates the account on first sight, so an account with empty code and storage
    // still gets an entry.
    GenesisAccount& a = g.alloc[Address::FromView(*FromHexLoose(addr))];
    a.balance = u256(acc.at("balance"));
    a.nonce = u64(acc.at("nonce"));
    a.code = bytes(acc.at("code"));
    // Storage keys arrive as plain strings; json(k) wraps them again so that keys and values go
    // through the same parser.
    for (const auto& [k, v] : acc.at("storage").items()) a.storage[slot(json(k))] = slot(v);
  }
  return g;
}

// writeGenesis stores the test's block 0. Its header is taken from the file's encoding, since
// some carry fields a genesis description has no room for (gas used); the state is built from
// "pre" and must match the header's root.
std::string writeGenesis(db::KeyValueStore& db, const json& test, const ChainConfig& config) {
  auto built = genesisOf(test, config).ToBlock(&db);
  if (!built) return "genesis state: " + built.error().message;
  auto rlp = FromHexLoose(test.at("genesisRLP").get<std::string>());
  if (!rlp) return "genesis rlp: " + rlp.error().message;
  auto block = Block::Decode(*rlp);
  if (!block) return "genesis rlp: " + block.error().message;
  // Ties the decoded block to the hash the test states before anything is stored under that hash.
  if (block->Hash() != h256(test.at("genesisBlockHeader").at("hash")))
    return "genesis hash " + block->Hash().Hex();
  // The decoded header and the state built from "pre" come from separate inputs. Only equal roots
  // let this block stand for that state.
  if (block->Root() != built->Root()) return "genesis state root " + built->Root().Hex();
  auto batch = db.NewBatch();
  // Block 0 has no ancestors, so its total difficulty is its own difficulty.
  rawdb::WriteTd(*batch, block->Hash(), 0, block->Difficulty());
  rawdb::WriteBlock(*batch, *block);
  rawdb::WriteReceipts(*batch, block->Hash(), 0, {});
  rawdb::WriteCanonicalHash(*batch, block->Hash(), 0);
  // Both head markers name block 0, so the chain that runTest opens on this database starts there
  // and the test's first block can extend it.
  rawdb::WriteHeadBlockHash(*batch, block->Hash());
  rawdb::WriteHeadHeaderHash(*batch, block->Hash());
  if (auto s = batch->Write(); !s) return "genesis write: " + s.error().message;
  return "";
}

// A prefix match, because the key may carry a suffix after expectException. One such key is enough
// to mark the block as bad.
bool expectsFailure(const json& block) {
  for (const auto& [k, v] : block.items())
    if (k.rfind("expectException", 0) == 0) return true;
  return false;
}

// runTest returns the first disagreement with the test's expectations, or an empty string.
std::string runTest(const json& test) {
  auto config = ChainConfigForTestFork(str(test, "network"));
  if (!config) return "unknown network " + str(test, "network");
  // The database and engine are declared before the chain that is given them, so they are
  // destroyed after it.
  db::MemoryDatabase db;
  if (auto why = writeGenesis(db, test, *config); !why.empty()) return why;
  FakeEthash engine;  // the real clock: the suite's blocks are all in the past
  auto chain = BlockChain::New(db, *config, engine);
  if (!chain) return "open: " + chain.error().message;
  size_t index = 0;
  for (const auto& b : test.at("blocks")) {
    const bool bad = expectsFailure(b);
    auto rlp = FromHexLoose(b.at("rlp").get<std::string>());
    // A hex error is carried into the block result. Bad hex, undecodable RLP and a refused import
    // therefore all end up as the same kind of failure in s.
    Result<Block> block = rlp ? Block::Decode(*rlp) : Result<Block>(std::unexpected(rlp.error()));
    // Starts as success and is overwritten only on failure, so after the import s answers whether
    // the block was accepted.
    Status s;
    if (!block) {
      s = std::unexpected(block.error());
    } else if (auto r = (*chain)->InsertChain(std::span(&*block, 1)); !r) {
      s = std::unexpected(r.error());
    }
    // An expected rejection does not end the test: later blocks are still imported on whatever
    // head the chain kept.
    if (bad && s) return "block " + std::to_string(index) + " accepted, expected rejection";
    if (!bad && !s) return "block " + std::to_string(index) + " rejected: " + s.error().message;
    ++index;
  }
  const Block head = (*chain)->CurrentBlock();
  // Checked after the last block, so a chain that settled on the wrong branch is caught even when
  // each block was accepted or rejected as expected.
  if (head.Hash() != h256(test.at("lastblockhash"))) return "head " + head.Hash().Hex();
  auto state = (*chain)->State();
  if (!state) return "head state: " + state.error().message;
  // Only accounts and slots listed in postState are compared. The first difference ends the test,
  // and the address in the message tells which account it was.
  for (const auto& [addr, acc] : test.at("postState").items()) {
    Address a = Address::FromView(*FromHexLoose(addr));
    if ((*state)->GetBalance(a) != u256(acc.at("balance"))) return addr + ": balance";
    if ((*state)->GetNonce(a) != u64(acc.at("nonce"))) return addr + ": nonce";
    if (*(*state)->GetCode(a) != bytes(acc.at("code"))) return addr + ": code";
    for (const auto& [k, v] : acc.at("storage").items()) {
      if ((*state)->GetState(a, u256(json(k))) != u256(v)) return addr + ": storage " + k;
    }
  }
  return "";
}

class BlockchainTests : public ::testing::TestWithParam<const char*> {};

TEST_P(BlockchainTests, ImportMatchesExpectations) {
  const fs::path dir =
      fs::path(ORVANE_TESTDATA) / "ethereum-tests" / "BlockchainTests" / GetParam();
  // A missing folder fails the test at once, where an empty loop would hide absent test data.
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".json") files.push_back(e.path());
  // Directory iteration has no specified order; sorting keeps the log and the order of failures
  // stable between runs.
  std::sort(files.begin(), files.end());
  int passed = 0, failed = 0, skips = 0;
  for (const auto& f : files) {
    std::ifstream in(f);
    json doc = json::parse(in);
    for (const auto& [name, test] : doc.items()) {
      // Cuts the network suffix at the last underscore: "wrongNonce_London" is looked up as
      // "wrongNonce". Without an underscore rfind gives npos and the whole name is used.
      if (auto it = skipped().find(name.substr(0, name.rfind('_'))); it != skipped().end()) {
        ++skips;
        std::cout << "skipped " << name << ": " << it->second << "\n";
        continue;
      }
      std::string why = runTest(test);
      if (why.empty()) {
        ++passed;
      } else {
        ++failed;
        // A non-fatal failure, so the remaining cases still run and one pass reports each
        // disagreement in the folder.
        ADD_FAILURE() << f.filename().string() << " " << name << ": " << why;
      }
    }
  }
  std::cout << GetParam() << ": " << passed << " passed, " << failed << " failed, " << skips
            << " skipped\n";
  // Guards against a run that proves nothing, such as a folder with no JSON files or with only
  // skipped cases.
  EXPECT_GT(passed, 0);
}

// Each folder becomes its own test instance, with its own counts and its own check that something
// passed.
INSTANTIATE_TEST_SUITE_P(Folders, BlockchainTests,
                         ::testing::Values("bcValidBlockTest", "bcStateTests",
                                           "bcInvalidHeaderTest", "bcBlockGasLimitTest"));

}  // namespace
}  // namespace eth::consensus
