#pragma once
// The transactions that passed the application's check_tx and wait for a block, in arrival
// order. Blocks take a prefix of that order: the node forwards each sender's transactions in
// nonce order, and skipping one to fit a later one could put a sender's nonces out of order.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"

namespace orvane::devnet {

struct MempoolTx {
  eth::Bytes tx;
  eth::Hash hash;
  uint64_t gas = 0;  // the transaction's gas limit, 0 when the bytes do not decode
};

// MakeMempoolTx hashes the bytes and reads the gas limit of an Ethereum transaction.
MempoolTx MakeMempoolTx(eth::Bytes tx);

class Mempool {
 public:
  explicit Mempool(size_t maxTxs) : maxTxs_(maxTxs) {}

  // Add refuses a transaction already waiting and one that would overflow the pool.
  eth::Status Add(MempoolTx tx);
  bool Has(const eth::Hash& hash) const;
  size_t Size() const;
  // Reap gives the longest prefix whose gas fits in gasLimit, at most maxTxs transactions.
  std::vector<MempoolTx> Reap(uint64_t gasLimit, size_t maxTxs) const;
  // Remove drops the given transactions (those that went into a block).
  void Remove(const std::vector<MempoolTx>& txs);
  // Snapshot copies every waiting transaction, in order.
  std::vector<MempoolTx> Snapshot() const;

 private:
  const size_t maxTxs_;
  mutable std::mutex mu_;
  std::list<MempoolTx> order_;
  std::unordered_map<eth::Hash, std::list<MempoolTx>::iterator, eth::FixedBytesHasher> byHash_;
};

}  // namespace orvane::devnet
