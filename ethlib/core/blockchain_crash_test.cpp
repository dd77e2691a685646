// A process killed with SIGKILL while importing blocks must leave a store that reopens on a
// complete head: the block marked as head has its header, body, total difficulty, receipts and
// state, and every canonical entry below it links to its parent.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "ethlib/core/blockchain.h"
#include "ethlib/core/chain_db.h"
#include "ethlib/core/chain_maker.h"
#include "ethlib/core/genesis.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/core/testing_engine.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/db/leveldb/leveldb_database.h"

namespace eth {
namespace {

namespace fs = std::filesystem;

const PrivateKey kKey =
    *PrivateKey::FromHex("45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8");

Genesis testGenesis() {
  Genesis g;
  g.config = *ChainConfigForTestFork("Byzantium");
  g.gasLimit = 8000000;
  g.difficulty = 1000;
  g.alloc[*PrivateKeyToAddress(kKey)].balance = uint256(1) << 100;
  return g;
}

// importForever runs in the child: it imports blocks of transfers to fresh accounts until
// killed, telling the parent through notify once the first block is in.
[[noreturn]] void importForever(const std::string& dir, int notify) {
  auto db = db::LevelDBDatabase::Open(dir);
  if (!db) _exit(2);
  TestEngine engine;
  Genesis g = testGenesis();
  auto chain = BlockChain::New(**db, *g.config, engine);
  if (!chain) _exit(3);
  uint64_t nonce = (*chain)->State().value()->GetNonce(*PrivateKeyToAddress(kKey));
  for (uint64_t n = 0;; ++n) {
    Transactions txs;
    for (int i = 0; i < 50; ++i) {
      Bytes to(20, 0);
      for (int k = 0; k < 8; ++k) to[k] = uint8_t(nonce >> (8 * k));
      auto tx = SignTx(NewTransaction(nonce++, Address::FromView(to), 1, 21000, 1, {}),
                       MakeSigner(*g.config, 1), kKey);
      txs.push_back(std::make_shared<const Transaction>(*tx));
    }
    auto block =
        MakeBlock(**chain, (*chain)->CurrentBlock(), BlockSpec{std::move(txs), Address(), 1});
    if (!block || !(*chain)->InsertChain(std::span(&*block, 1))) _exit(4);
    if (n == 0) {
      char c = 1;
      (void)!write(notify, &c, 1);
    }
  }
}

void checkConsistent(const std::string& dir, uint64_t& headNumber) {
  auto db = db::LevelDBDatabase::Open(dir);
  ASSERT_TRUE(db) << db.error().message;
  TestEngine engine;
  auto chain = BlockChain::New(**db, *testGenesis().config, engine);
  ASSERT_TRUE(chain) << chain.error().message;
  const Block head = (*chain)->CurrentBlock();
  headNumber = head.Number();
  EXPECT_EQ(**rawdb::ReadHeadBlockHash(**db), head.Hash());
  EXPECT_TRUE((*chain)->HasBlockAndState(head.Hash(), head.Number()));
  EXPECT_TRUE((*chain)->GetTd(head.Hash(), head.Number()));
  auto receipts = (*chain)->GetReceiptsByHash(head.Hash());
  ASSERT_TRUE(receipts);
  EXPECT_EQ(receipts->size(), head.Transactions().size());
  auto state = (*chain)->State();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->GetNonce(*PrivateKeyToAddress(kKey)), 50 * head.Number());
  Hash want = head.Hash();
  for (uint64_t n = head.Number() + 1; n-- > 0;) {
    auto h = (*chain)->GetHeaderByNumber(n);
    ASSERT_TRUE(h) << n;
    ASSERT_EQ(h->Hash(), want) << n;
    want = h->parentHash;
  }
  EXPECT_FALSE((*chain)->GetCanonicalHash(head.Number() + 1));
}

TEST(BlockChainCrash, KilledImportReopensOnCompleteHead) {
  const fs::path dir =
      fs::temp_directory_path() / ("orvane-chain-crash-" + std::to_string(getpid()));
  fs::remove_all(dir);
  {
    auto db = db::LevelDBDatabase::Open(dir.string());
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(testGenesis().Commit(**db));
  }
  std::mt19937 rng(12345);
  uint64_t lastHead = 0;
  // Each round kills the importer at a different moment of its write cycle; the chain grows
  // across rounds.
  for (int round = 0; round < 4; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      importForever(dir.string(), fds[1]);
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1) << "importer died before its first block";
    close(fds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 200));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "importer exited with " << WEXITSTATUS(status);
    uint64_t head = 0;
    checkConsistent(dir.string(), head);
    EXPECT_GT(head, lastHead);
    lastHead = head;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace eth
