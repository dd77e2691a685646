/*
 * Drives the Ethereum service end to end against a LevelDB store in a temporary directory, one
 * fixture instance per test. A test may first write a genesis or a version record straight into
 * that store, then starts the service, which opens the same path, and asserts on its chain, its
 * API backend, its API list and the messages it logged. The fixture's log handler gathers those
 * messages under a mutex, so they stand in for the startup path taken. The store admits one opener
 * at a time, which is why helpers close it before a start and tests stop the service before
 * reopening.
 */
#include "eth/ethereum.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "eth/api_backend.h"
#include "ethlib/accounts/key_store.h"
#include "ethlib/core/chain_db.h"
#include "ethlib/core/genesis.h"
#include "ethlib/core/txpool/tx_pool.h"
#include "ethlib/db/leveldb/leveldb_database.h"
#include "ethlib/log/handler.h"
#include "ethlib/log/logger.h"

namespace orvane::ethservice {
namespace {

namespace fs = std::filesystem;

// Provider: a pending block one above the head with a marker in its extra-data.
class CountingProvider : public eth::ethapi::PendingProvider {
 public:
  // The header is numbered from nextNumber and carries the 0xab marker, and each call is counted,
  // so a test can tell an answer built here from one read out of the chain.
  std::pair<eth::Block, std::unique_ptr<eth::state::StateDB>> Pending() override {
    ++calls;
    eth::Header h;
    h.number = nextNumber;
    h.extra = {0xab};
    return {eth::NewBlockWithHeader(h), std::make_unique<eth::state::StateDB>()};
  }
  std::atomic<int> calls{0};
  uint64_t nextNumber = 1;
};

class EthereumTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and leftovers under the same name are
  // removed before use. The log handler captures this fixture, so TearDown has to replace it
  // before the fixture is destroyed.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("eth-service-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    nodeConfig_.name = "orvane";
    nodeConfig_.data_dir = dir_.string();
    fs::create_directories(dir_ / "orvane");
    eth::log::Root().SetHandler(eth::log::FuncHandler([this](const eth::log::Record& r) {
      std::lock_guard lock(mu_);
      logs_.push_back(r.msg);
    }));
  }
  // The order matters: stopping the service closes its database before the directory is deleted,
  // and the handler is swapped afterwards, so messages logged while stopping still reach a live
  // fixture.
  void TearDown() override {
    if (service_) (void)service_->Stop();
    service_.reset();
    eth::log::Root().SetHandler(eth::log::Glogger());
    fs::remove_all(dir_);
  }

  // Builds a fresh context from the fixture's current members, so accounts_ must be set before
  // this call to have an effect. On failure service_ keeps its earlier value and the caller gets
  // the error.
  eth::Result<std::shared_ptr<Ethereum>> Start(Config cfg = DefaultConfig()) {
    eth::node::ServiceContext ctx(nodeConfig_, {}, std::any(mux_), accounts_);
    auto r = Ethereum::New(ctx, cfg, provider_);
    if (r) service_ = *r;
    return r;
  }
  bool Logged(const std::string& msg) {
    std::lock_guard lock(mu_);
    return std::find(logs_.begin(), logs_.end(), msg) != logs_.end();
  }
  std::string ChainData() const { return (dir_ / "orvane" / "chaindata").string(); }

  // Init writes a small custom genesis, as the init command does.
  eth::Hash Init(const std::vector<eth::Address>& funded = {}) {
    auto db = *eth::db::LevelDBDatabase::Open(ChainData());
    eth::Genesis g;
    eth::ChainConfig c;
    c.chainId = uint256(15);
    c.homesteadBlock = 0;
    c.eip155Block = 0;
    c.eip158Block = 0;
    g.config = c;
    g.gasLimit = 4'000'000;
    g.difficulty = 0x400;
    eth::Address rich;
    rich[0] = 1;
    g.alloc[rich].balance = 1000;
    for (const auto& a : funded) g.alloc[a].balance = uint256(1'000'000'000'000'000'000ull);
    auto setup = eth::SetupGenesisBlock(*db, &g);
    EXPECT_TRUE(setup);
    (void)db->Close();
    // The handler appends to logs_ under this mutex, so the reset takes it too.
    std::lock_guard lock(mu_);
    logs_.clear();  // what the service logs is what the tests look at
    return setup->hash;
  }

  using uint256 = eth::uint256;
  fs::path dir_;
  eth::node::Config nodeConfig_;
  std::shared_ptr<eth::TypeMux> mux_ = eth::TypeMux::New();
  std::shared_ptr<CountingProvider> provider_ = std::make_shared<CountingProvider>();
  std::shared_ptr<Ethereum> service_;
  // Empty unless a test puts an account manager in it before Start.
  std::any accounts_;
  std::mutex mu_;
  std::vector<std::string> logs_;
};

TEST_F(EthereumTest, StartWithoutInitWritesTheMainnetGenesis) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Logged("Writing default main-net genesis block"));
  EXPECT_TRUE(Logged("Initialised chain configuration"));
  EXPECT_TRUE(Logged("Ethash used in fake mode"));
  EXPECT_TRUE(Logged("Initialising Ethereum protocol"));
  EXPECT_EQ(service_->BlockChain().Genesis().Hash(), eth::kMainnetGenesisHash);
  EXPECT_EQ(service_->ChainConfig(), eth::MainnetChainConfig());
  auto version = eth::rawdb::ReadDatabaseVersion(service_->ChainDb());
  // Two checks in one: the read itself succeeded, and a version was present. Hence the double
  // dereference below.
  ASSERT_TRUE(version && *version);
  EXPECT_EQ(**version, 3u);
}

// Neither genesis message may appear, and the chain id must be the 15 written by Init, which shows
// that the stored rules were used and not the main-net defaults.
TEST_F(EthereumTest, AfterInitTheStoredGenesisIsUsedAndNothingRewritten) {
  const eth::Hash genesis = Init();
  ASSERT_TRUE(Start());
  EXPECT_FALSE(Logged("Writing default main-net genesis block"));
  EXPECT_FALSE(Logged("Writing custom genesis block"));
  EXPECT_EQ(service_->BlockChain().Genesis().Hash(), genesis);
  EXPECT_EQ(service_->ChainConfig().chainId, uint256(15));
  EXPECT_EQ(service_->BlockChain().CurrentBlock().Hash(), genesis);
}

// Plants version 2 in an otherwise empty store. Start must return an error instead of a service,
// with both the stored and the expected number (2 / 3) in its text.
TEST_F(EthereumTest, StoredVersionTwoFailsWithTheMismatchText) {
  {
    auto db = *eth::db::LevelDBDatabase::Open(ChainData());
    auto batch = db->NewBatch();
    eth::rawdb::WriteDatabaseVersion(*batch, 2);
    ASSERT_TRUE(batch->Write());
    (void)db->Close();
  }
  auto r = Start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Blockchain DB version mismatch (2 / 3). Upgrade the database with the upgrade command before starting the node.");
}

TEST_F(EthereumTest, BlockNumbersResolvePendingFromTheProviderAndLatestFromTheHead) {
  Init();
  ASSERT_TRUE(Start());
  auto backend = service_->ApiBackend();
  const eth::Block head = service_->BlockChain().CurrentBlock();

  auto pending = backend->BlockByNumber(eth::ethapi::kPendingBlockNumber);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->Extra(), eth::Bytes{0xab});
  // The counter is followed through the test: the block, the state with header, and the header
  // cost one call each, giving 3. It must still be 3 after the latest and earliest lookups, which
  // proves those never asked the provider.
  EXPECT_EQ(provider_->calls, 1);
  auto pendingState = backend->StateAndHeaderByNumber(eth::ethapi::kPendingBlockNumber);
  ASSERT_TRUE(pendingState && pendingState->state);
  EXPECT_EQ(pendingState->header.extra, eth::Bytes{0xab});
  EXPECT_EQ(backend->HeaderByNumber(eth::ethapi::kPendingBlockNumber)->number, 1u);
  EXPECT_EQ(provider_->calls, 3);

  EXPECT_EQ(backend->BlockByNumber(eth::ethapi::kLatestBlockNumber)->Hash(), head.Hash());
  // Only genesis exists after Init, so the earliest block and the head are the same block.
  EXPECT_EQ(backend->HeaderByNumber(eth::ethapi::kEarliestBlockNumber)->Hash(), head.Hash());
  auto latest = backend->StateAndHeaderByNumber(eth::ethapi::kLatestBlockNumber);
  ASSERT_TRUE(latest && latest->state);
  eth::Address rich;
  rich[0] = 1;
  EXPECT_EQ(latest->state->GetBalance(rich), uint256(1000));
  EXPECT_EQ(provider_->calls, 3);

  // Past the head: no header, no block, no state and no error.
  EXPECT_FALSE(backend->HeaderByNumber(7));
  EXPECT_FALSE(backend->BlockByNumber(7));
  // Unlike the two lookups above, this one succeeds with a null state, so a caller has to test the
  // state as well as the result.
  auto missing = backend->StateAndHeaderByNumber(7);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->state, nullptr);
}

TEST_F(EthereumTest, ABlockReadForItsReceiptsIsAnsweredAgainWithoutAStore) {
  Init();
  ASSERT_TRUE(Start());
  auto backend = service_->ApiBackend();
  const eth::Block head = service_->BlockChain().CurrentBlock();
  ASSERT_TRUE(backend->GetReceipts(head.Hash()));
  // With the block gone from the store, the next questions about it are still answered: from
  // what the first one read, not by reading and decoding it again.
  auto batch = backend->ChainDb().NewBatch();
  eth::rawdb::DeleteBlock(*batch, head.Hash(), head.Number());
  ASSERT_TRUE(batch->Write());
  // Confirms that the chain store can no longer find the block, so the answers below cannot come
  // from it.
  ASSERT_FALSE(service_->BlockChain().GetBlockByHash(head.Hash()));
  auto block = backend->BlockByHash(head.Hash());
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Hash(), head.Hash());
  auto receipts = backend->GetReceipts(head.Hash());
  ASSERT_TRUE(receipts);
  EXPECT_TRUE(receipts->empty());
  // The counterpart: a hash that was never read must still come back empty, so remembered blocks
  // do not make unknown ones appear.
  eth::Hash unknown;
  unknown[0] = 9;
  EXPECT_FALSE(backend->BlockByHash(unknown));
  EXPECT_FALSE(backend->GetReceipts(unknown));
}

TEST_F(EthereumTest, StopClosesTheDatabaseSoASecondOpenSucceeds) {
  ASSERT_TRUE(Start());
  EXPECT_FALSE(eth::db::LevelDBDatabase::Open(ChainData()));  // held by the service
  ASSERT_TRUE(service_->Stop());
  service_->WaitShutdown();
  // Stopping the service must not log that the peer protocol is stopping.
  EXPECT_FALSE(Logged("Stopping Ethereum protocol"));
  auto again = eth::db::LevelDBDatabase::Open(ChainData());
  ASSERT_TRUE(again) << again.error().message;
  (void)(*again)->Close();
  EXPECT_TRUE(service_->Stop());  // a second stop is harmless
}

// The cache flag bounds the trie nodes kept in memory too: half its size, beside the database's
// own cache, with the database's minimum.
TEST_F(EthereumTest, TrieNodeCacheIsHalfTheDatabaseCache) {
  // The pairs are the configured cache and the expected trie cache in megabytes: 128 gives 64 and
  // 512 gives 256, while 16 lands exactly on the minimum of 8 and 0 is raised to it. Each pass
  // reuses the same directory, so the service must be fully stopped before the next one starts.
  for (const auto& [cacheMB, trieMB] : {std::pair{128, 64}, {512, 256}, {16, 8}, {0, 8}}) {
    Config cfg = DefaultConfig();
    cfg.databaseCache = cacheMB;
    ASSERT_TRUE(Start(cfg));
    // A cast to a reference throws if the state database is of another type, which fails the test
    // rather than reading a wrong object.
    auto& tries = dynamic_cast<eth::state::TrieDatabase&>(*service_->BlockChain().StateDatabase());
    EXPECT_EQ(tries.Nodes().CacheBytes(), size_t(trieMB) << 20) << cacheMB;
    ASSERT_TRUE(service_->Stop());
    service_->WaitShutdown();
  }
}

TEST_F(EthereumTest, ApiListCarriesTheCliqueEntryOnlyForCliqueChains) {
  Init();
  ASSERT_TRUE(Start());
  auto apis = service_->APIs();
  for (const auto& api : apis) EXPECT_NE(api.ns, "clique");
  EXPECT_EQ(apis.front().ns, "eth");
  EXPECT_EQ(apis.back().ns, "net");
  (void)service_->Stop();
  service_.reset();

  // The first half stored a genesis for chain 15 here. Removing the directory lets the clique
  // genesis go into an empty store, and service_ had to be stopped first to release it.
  fs::remove_all(ChainData());
  {
    auto db = *eth::db::LevelDBDatabase::Open(ChainData());
    eth::Genesis g;
    eth::ChainConfig c;
    c.chainId = uint256(5);
    c.clique = eth::CliqueConfig{15, 30000};
    g.config = c;
    // Clique's genesis extra-data is 32 bytes of vanity, the signer addresses at 20 bytes each,
    // then a 65-byte seal. These 117 bytes therefore hold one signer, the count expected from
    // getSigners below.
    g.extraData = eth::Bytes(32 + 20 + 65, 0);
    ASSERT_TRUE(eth::SetupGenesisBlock(*db, &g));
    (void)db->Close();
  }
  {
    std::lock_guard lock(mu_);
    // The first start logged the fake-mode message, which would otherwise make the check below
    // fail.
    logs_.clear();
  }
  ASSERT_TRUE(Start());
  EXPECT_FALSE(Logged("Ethash used in fake mode"));
  apis = service_->APIs();
  auto clique = std::find_if(apis.begin(), apis.end(), [](const auto& a) { return a.ns == "clique"; });
  ASSERT_NE(clique, apis.end());
  EXPECT_FALSE(clique->is_public);
  EXPECT_EQ(clique->version, "1.0");
  EXPECT_EQ(clique - apis.begin(), 8);  // after the personal entry
  EXPECT_NE(clique->service->FindMethod("getSigners"), nullptr);
  auto signers = (*clique->service->FindMethod("getSigners"))(eth::rpc::json::array());
  ASSERT_TRUE(signers);
  EXPECT_EQ(signers->size(), 1u);
}

// Sends the same zero-price transfer from two funded accounts, of which the key store holds one.
// Both are funded, so the refusal comes down to price and not to balance.
TEST_F(EthereumTest, SendTxTreatsTheNodesOwnAccountsAsLocal) {
  eth::PrivateKey own, stranger;
  own[31] = 1;
  stranger[31] = 2;
  const eth::Address ownAddr = *eth::PrivateKeyToAddress(own), strangerAddr = *eth::PrivateKeyToAddress(stranger);
  auto manager = eth::accounts::NewAccountManager({dir_ / "keystore", eth::accounts::kLightScrypt, true});
  ASSERT_TRUE(manager);
  ASSERT_TRUE((*manager)->KeyStore()->ImportECDSA(own, "pw"));
  // Set before Start, which copies it into the service context.
  accounts_ = *manager;
  Init({ownAddr, strangerAddr});
  ASSERT_TRUE(Start());
  auto backend = service_->ApiBackend();
  eth::Address to;
  to[0] = 7;
  auto freeTx = [&](const eth::PrivateKey& k) {
    // The signer's chain id has to match the 15 that Init writes into the genesis. Nonce 0 is
    // right for both senders, as neither has sent anything yet.
    return *eth::SignTx(eth::NewTransaction(0, to, 1, 21000, 0, {}), eth::Signer::EIP155(15), k);
  };
  // A zero price is below the pool's limit: only the node's own account is exempt.
  EXPECT_TRUE(backend->SendTx(freeTx(own)));
  auto refused = backend->SendTx(freeTx(stranger));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "transaction underpriced");
  EXPECT_EQ(backend->Stats().pending, 1u);
  // The accepted transaction used nonce 0, so the pool's next nonce for the account is 1, and the
  // refused one adds nothing to the pending count.
  EXPECT_EQ(backend->GetPoolNonce(ownAddr), 1u);
  (*manager)->Close();
}

TEST_F(EthereumTest, PoolJournalLivesInTheInstanceDirectory) {
  Init();
  ASSERT_TRUE(Start());
  (void)service_->Stop();
  // Looks beside chaindata in the instance directory, after Stop, so the file has to outlive the
  // service.
  EXPECT_TRUE(fs::exists(dir_ / "orvane" / kDefaultTxJournal));
}

}  // namespace
}  // namespace orvane::ethservice
