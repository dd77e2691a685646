/*
 * Serves the backend interface from a genesis committed to an in-memory database and a BlockChain
 * opened on it. Mine and MineOn extend the chain, while SendTx fills a pool that is kept apart
 * from it: mining does not remove pooled transactions, so a test calls ClearPool afterwards.
 * Pending runs the pool on top of the head's state, and the by-number lookups use it for the
 * pending block. mu_ guards pool_ and is not recursive, so a method holding it must not call
 * another that takes it.
 */
#pragma once
// TestBackend: an API backend over a small real chain kept in memory, for the tests and
// benchmarks of the API set. The pool is a list of executable transactions; the pending block is
// the head's child with the pool's transactions applied, as a block in progress would hold them.

#include <filesystem>
#include <mutex>

#include "ethlib/accounts/key_store.h"
#include "ethlib/accounts/manager.h"
#include "ethlib/core/chain_maker.h"
#include "ethlib/core/gas_limit.h"
#include "ethlib/core/genesis.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/core/testing_engine.h"
#include "ethlib/core/tx_events.h"
#include "ethlib/core/types/fee_market.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/db/memory_database.h"
#include "ethlib/ethapi/backend.h"

namespace eth::ethapi::testing {

class TestBackend : public Backend {
 public:
  // alloc: the genesis accounts. keyStoreDir: where the account manager keeps keys (empty: no
  // key store). fork: the rule set in force from the genesis on.
  TestBackend(GenesisAlloc alloc, const std::filesystem::path& keyStoreDir = {},
              std::string_view fork = "Byzantium") {
    // fork must be a name that ChainConfigForTestFork accepts. The genesis has to be committed to
    // db_ before the chain is opened on that database.
    Genesis g;
    g.config = *ChainConfigForTestFork(fork);
    g.config->chainId = uint256(1337);
    g.gasLimit = 30'000'000;
    g.difficulty = 1000;
    g.alloc = std::move(alloc);
    // Kept as a member because the chain, the signers and Pending all work from this same
    // configuration.
    config_ = *g.config;
    (void)g.Commit(db_);
    chain_ = std::move(*BlockChain::New(db_, config_, engine_, {}, mux_));
    std::vector<std::shared_ptr<accounts::Backend>> backends;
    if (!keyStoreDir.empty()) {
      keyStore_ = *accounts::KeyStore::Open(keyStoreDir, accounts::kLightScrypt);
      backends.push_back(keyStore_);
    }
    // Without a key store directory the manager gets an empty backend list and Keys() returns a
    // null pointer.
    am_ = std::make_shared<accounts::Manager>(backends);
  }
  ~TestBackend() override { am_->Close(); }

  // Mine builds a block of txs on the head and inserts it.
  Result<Block> Mine(Transactions txs, uint64_t timeStep = 10) {
    return MineOn(chain_->CurrentBlock(), std::move(txs), timeStep);
  }
  // parent need not be the head, so a test can build a side branch. The block is returned only if
  // both building and insertion succeed.
  Result<Block> MineOn(const Block& parent, Transactions txs, uint64_t timeStep = 10) {
    auto b = MakeBlock(*chain_, parent, BlockSpec{std::move(txs), kCoinbase, timeStep, {}, {}});
    if (!b) return b;
    auto r = chain_->InsertChain(std::span(&*b, 1));
    if (!r) return std::unexpected(r.error());
    return b;
  }
  // ClearPool drops the pool (after its transactions were mined).
  void ClearPool() {
    std::lock_guard lock(mu_);
    pool_.clear();
  }
  const std::shared_ptr<accounts::KeyStore>& Keys() const { return keyStore_; }

  inline static const Address kCoinbase = *Address::FromHex("00000000000000000000000000000000000000cc");

  // Backend
  uint256 SuggestPrice() override { return uint256(1'000'000'000); }
  uint64_t ProtocolVersion() const override { return 63; }
  // This and the next two getters read public fields at each call, so a test's change shows from
  // the next call on.
  uint64_t RPCGasCap() const override { return gasCap; }
  LogBounds RPCLogBounds() const override { return logBounds; }
  std::chrono::milliseconds RPCEVMTimeout() const override { return evmTimeout; }

  // The call bounds the backend reports (tests change them).
  uint64_t gasCap = 50'000'000;
  LogBounds logBounds;
  std::chrono::milliseconds evmTimeout{5000};
  const eth::ChainConfig& ChainConfig() const override { return config_; }
  db::KeyValueStore& ChainDb() override { return db_; }
  std::shared_ptr<TypeMux> EventMux() override { return mux_; }
  std::shared_ptr<accounts::Manager> AccountManager() override { return am_; }
  Result<Address> Etherbase() override { return kCoinbase; }
  BlockChain& Chain() override { return *chain_; }
  Block CurrentBlock() override { return chain_->CurrentBlock(); }

  // Asking for the pending header runs the whole pool, since it goes through BlockByNumber.
  std::optional<Header> HeaderByNumber(BlockNumber n) override {
    auto b = BlockByNumber(n);
    if (!b) return std::nullopt;
    return b->Header();
  }
  std::optional<Block> BlockByNumber(BlockNumber n) override {
    // The pending and latest markers are not heights, so they must be handled before the cast to
    // uint64_t.
    if (n == kPendingBlockNumber) return Pending().first;
    if (n == kLatestBlockNumber) return chain_->CurrentBlock();
    return chain_->GetBlockByNumber(uint64_t(n));
  }
  std::optional<Block> BlockByHash(const Hash& h) override { return chain_->GetBlockByHash(h); }
  Result<StateAndHeader> StateAndHeaderByNumber(BlockNumber n) override {
    if (n == kPendingBlockNumber) {
      // Block and state come from one Pending call so that they match; a second call could see a
      // changed pool.
      auto [block, st] = Pending();
      return StateAndHeader{std::move(st), block.Header()};
    }
    auto h = HeaderByNumber(n);
    // An unknown block is reported as a null state without an error, so callers must test the
    // pointer too. An error means the block exists but its state could not be opened.
    if (!h) return StateAndHeader{nullptr, {}};
    auto st = chain_->StateAt(h->root);
    if (!st) return std::unexpected(st.error());
    return StateAndHeader{std::move(*st), *h};
  }
  std::optional<Receipts> GetReceipts(const Hash& h) override { return chain_->GetReceiptsByHash(h); }
  std::optional<uint256> GetTd(const Hash& h) override {
    auto header = chain_->GetHeaderByHash(h);
    if (!header) return std::nullopt;
    return chain_->GetTd(h, header->number);
  }

  // Accepts a transaction only at the sender's next nonce or as a replacement, so a sender's
  // pooled nonces have no gaps. With chain nonce 5 and nonces 5 and 6 pooled, 4 is too low, 6 must
  // replace, 7 is appended and 8 is too high. GetPoolNonce takes mu_ itself and is therefore
  // called before the lock.
  Status SendTx(const Transaction& tx) override {
    auto from = MakeSigner(config_, chain_->CurrentBlock().Number() + 1).Sender(tx);
    if (!from) return Err("invalid sender");
    if (tx.Nonce() < GetPoolNonce(*from)) {
      auto st = chain_->State();
      if (st && tx.Nonce() < (*st)->GetNonce(*from)) return Err("nonce too low");
      // As the pool does: a replacement must raise both fee cap and tip by a tenth.
      std::lock_guard lock(mu_);
      for (auto& old : pool_) {
        if (old.Nonce() != tx.Nonce() || MakeSigner(config_, chain_->CurrentBlock().Number() + 1).Sender(old) != from)
          continue;
        // Cross-multiplying avoids the rounding of a division. Against an old fee cap of 100 and
        // tip of 10, the new ones must be at least 110 and 11; if either falls short, the break
        // leads to the underpriced error.
        if (tx.GasFeeCap() * uint256(10) < old.GasFeeCap() * uint256(11) ||
            tx.GasTipCap() * uint256(10) < old.GasTipCap() * uint256(11))
          break;
        // Replacing in place keeps the transaction's position, which GetPoolNonce and Pending
        // depend on when they read the pool in order.
        old = tx;
        (void)mux_->Post(TxPreEvent{tx});
        return {};
      }
      return Err("replacement transaction underpriced");
    }
    if (tx.Nonce() > GetPoolNonce(*from)) return Err("nonce too high");
    {
      std::lock_guard lock(mu_);
      pool_.push_back(tx);
    }
    (void)mux_->Post(TxPreEvent{tx});
    return {};
  }
  std::vector<Transaction> GetPoolTransactions() override {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, so Pending can go through it without holding mu_.
    return pool_;
  }
  std::optional<Transaction> GetPoolTransaction(const Hash& h) override {
    std::lock_guard lock(mu_);
    for (const auto& tx : pool_) {
      if (tx.Hash() == h) return tx;
    }
    return std::nullopt;
  }
  // Starts from the nonce in the head state and steps over the sender's pooled transactions. One
  // pass is enough because they lie in nonce order: from 5, with 5 and 6 pooled, the result is 7.
  // An entry already mined has a lower nonce and is passed over.
  uint64_t GetPoolNonce(const Address& a) override {
    auto st = chain_->State();
    uint64_t n = st ? (*st)->GetNonce(a) : 0;
    std::lock_guard lock(mu_);
    for (const auto& tx : pool_) {
      if (SignerForTransaction(tx).Sender(tx).value_or(Address()) == a && tx.Nonce() == n) ++n;
    }
    return n;
  }
  PoolStats Stats() override {
    std::lock_guard lock(mu_);
    // The second count is zero because SendTx refuses transactions that would leave a nonce gap.
    return PoolStats{pool_.size(), 0};
  }
  PoolContent TxPoolContent() override {
    PoolContent c;
    std::lock_guard lock(mu_);
    for (const auto& tx : pool_) c.pending[SignerForTransaction(tx).Sender(tx).value_or(Address())].push_back(tx);
    return c;
  }

  // Pending: the head's child holding the pool's transactions, and its state.
  std::pair<Block, std::unique_ptr<state::StateDB>> Pending() {
    Block head = chain_->CurrentBlock();
    Header h;
    h.parentHash = head.Hash();
    h.number = head.Number() + 1;
    h.time = head.Time() + 10;
    h.coinbase = kCoinbase;
    h.gasLimit = CalcGasLimit(head.GasLimit(), head.GasUsed());
    h.difficulty = 1000;
    // Before London the base fee stays unset.
    if (config_.IsLondon(h.number)) h.baseFee = CalcBaseFee(head.Header());
    auto st = std::move(*chain_->StateAt(head.Root()));
    GasPool gp(h.gasLimit);
    Transactions txs;
    Receipts receipts;
    for (const auto& tx : GetPoolTransactions()) {
      auto r = ApplyTransaction(config_, chain_->GetHashFunc(h), std::nullopt, gp, *st, h, tx, h.gasUsed);
      // A transaction that cannot be applied, such as one already mined, is left out of the block
      // but stays in the pool.
      if (!r) continue;
      txs.push_back(std::make_shared<const Transaction>(tx));
      receipts.push_back(*r);
    }
    // h.root is not set from st here, so pending state has to be taken from the returned StateDB,
    // not opened by the header's root.
    return {NewBlock(h, txs, {}, receipts), std::move(st)};
  }

 private:
  db::MemoryDatabase db_;
  TestEngine engine_;
  std::shared_ptr<TypeMux> mux_ = TypeMux::New();
  eth::ChainConfig config_;
  // Declared after the database, engine, event mux and configuration it is built with, so it is
  // destroyed before them.
  std::unique_ptr<BlockChain> chain_;
  std::shared_ptr<accounts::KeyStore> keyStore_;
  std::shared_ptr<accounts::Manager> am_;
  std::mutex mu_;
  std::vector<Transaction> pool_;
};

}  // namespace eth::ethapi::testing
