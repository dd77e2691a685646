#pragma once
// A chain for pool tests and benchmarks: blocks kept in memory, each with a state built by
// setting account balances and nonces on its parent's state. Nothing is executed.

#include <map>
#include <memory>

#include "ethlib/core/chain_config.h"
#include "ethlib/core/genesis.h"
#include "ethlib/core/txpool/chain.h"
#include "ethlib/core/types/block.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/state/trie_database.h"

namespace eth::txpool::testing {

struct AccountState {
  uint256 balance;
  uint64_t nonce = 0;
};

inline ChainConfig TestChainConfig() {
  ChainConfig c = DefaultChainConfig();  // every upgrade from block 0
  c.chainId = uint256(1);
  return c;
}

inline constexpr uint64_t kTestGasLimit = 8'000'000;

class TestChain : public ChainReader {
 public:
  TestChain() { head_ = AddBlock(nullptr, {}, {}); }

  Block CurrentBlock() const override { return head_; }
  std::optional<Block> GetBlock(const Hash& hash, uint64_t number) const override {
    auto it = blocks_.find(hash);
    if (it == blocks_.end() || it->second.Number() != number) return std::nullopt;
    return it->second;
  }
  Result<std::unique_ptr<state::StateDB>> StateAt(const Hash& root) const override {
    return state::StateDB::Open(root, db_);
  }

  // AddBlock stores a child of parent (block 0 when null) whose state is the parent's with the
  // given accounts overwritten, carrying txs; it does not move the head.
  Block AddBlock(const Block* parent, const std::map<Address, AccountState>& accounts, Transactions txs,
                 uint64_t gasLimit = kTestGasLimit) {
    auto st = parent ? *state::StateDB::Open(parent->Root(), db_) : std::make_unique<state::StateDB>(db_);
    for (const auto& [addr, acct] : accounts) {
      st->SetBalance(addr, acct.balance);
      st->SetNonce(addr, acct.nonce);
    }
    Header h;
    h.root = *st->Commit(false);
    h.number = parent ? parent->Number() + 1 : 0;
    h.parentHash = parent ? parent->Hash() : Hash();
    h.gasLimit = gasLimit;
    h.time = h.number * 10;
    h.extra = Bytes{uint8_t(blocks_.size())};  // side blocks at one height differ
    Block b = NewBlock(h, std::move(txs), {}, {});
    blocks_[b.Hash()] = b;
    return b;
  }
  void SetHead(const Block& b) { head_ = b; }

 private:
  std::shared_ptr<state::Database> db_ = state::NewMemoryStateDatabase();
  std::map<Hash, Block> blocks_;
  Block head_;
};

inline PrivateKey TestKey(uint32_t i) {
  PrivateKey k;
  k[0] = 0x11;
  k[28] = uint8_t(i >> 24);
  k[29] = uint8_t(i >> 16);
  k[30] = uint8_t(i >> 8);
  k[31] = uint8_t(i + 1);
  return k;
}

inline Transaction Transfer(const PrivateKey& key, uint64_t nonce, uint64_t gasPrice, uint64_t value = 1,
                            uint64_t gas = 21000) {
  Address to;
  to[19] = 0x42;
  return *SignTx(NewTransaction(nonce, to, uint256(value), uint256(gas), uint256(gasPrice), {}),
                 Signer::EIP155(uint256(1)), key);
}

}  // namespace eth::txpool::testing
