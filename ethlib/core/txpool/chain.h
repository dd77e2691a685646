#pragma once
// What the pool reads from the chain: the head, blocks (to find what a reorganisation dropped)
// and the state at a root. The chain store implements it through BlockChainReader; tests use a
// chain of their own.

#include <memory>
#include <optional>

#include "ethlib/core/blockchain.h"
#include "ethlib/core/types/block.h"
#include "ethlib/state/statedb.h"

namespace eth::txpool {

class ChainReader {
 public:
  virtual ~ChainReader() = default;
  virtual Block CurrentBlock() const = 0;
  virtual std::optional<Block> GetBlock(const Hash& hash, uint64_t number) const = 0;
  virtual Result<std::unique_ptr<state::StateDB>> StateAt(const Hash& root) const = 0;
};

class BlockChainReader : public ChainReader {
 public:
  explicit BlockChainReader(const BlockChain& chain) : chain_(chain) {}
  Block CurrentBlock() const override { return chain_.CurrentBlock(); }
  std::optional<Block> GetBlock(const Hash& hash, uint64_t number) const override {
    return chain_.GetBlock(hash, number);
  }
  Result<std::unique_ptr<state::StateDB>> StateAt(const Hash& root) const override {
    return chain_.StateAt(root);
  }

 private:
  const BlockChain& chain_;
};

}  // namespace eth::txpool
