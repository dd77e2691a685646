#pragma once
// A deterministic stand-in for orvane in the tests: Ethereum-encoded transactions whose
// recipient plays the sender, nonces checked like the real application (check_tx refuses a
// nonce below the committed one, deliver_tx needs the next one), a block gas pool, and an
// application hash chained over every committed block, so a replay must reproduce it exactly.

#include <map>
#include <mutex>
#include <vector>

#include "ethlib/core/types/transaction.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"
#include "vantor/types/application.h"

namespace orvane::devnet::testing {

inline eth::Bytes MakeTx(uint8_t sender, uint64_t nonce, uint64_t gas = 21000, uint8_t salt = 0) {
  eth::TxData d;
  d.nonce = nonce;
  d.gas = eth::uint256(gas);
  d.gasPrice = eth::uint256(salt);
  eth::Address to;
  to[19] = sender;
  d.to = to;
  return eth::Transaction(d).Encode();
}

class StandInApp : public types::BaseApplication {
 public:
  explicit StandInApp(uint64_t gasLimit = 100'000'000) : gasLimit_(gasLimit), remaining_(gasLimit) {}

  types::ResponseInfo Info() override {
    std::lock_guard lock(mu_);
    types::ResponseInfo r;
    r.set_data("StandIn");
    r.set_last_block_height(height_);
    r.set_last_block_app_hash(eth::ToString(hash_));
    return r;
  }
  void InitChain(const types::Validators& v) override {
    std::lock_guard lock(mu_);
    initChains++;
    validators = v.size();
  }
  types::Result CheckTx(eth::BytesView bytes) override {
    std::lock_guard lock(mu_);
    auto tx = eth::Transaction::Decode(bytes);
    if (!tx) return types::ErrEncodingError.AppendLog(tx.error().what());
    if (tx->Nonce() < nonces_[*tx->To()]) return types::ErrBadNonce.AppendLog("nonce too low");
    if (tx->Gas() > eth::uint256(remaining_)) return types::ErrInternalError.AppendLog("gas limit reached");
    return types::ResultOK;
  }
  void BeginBlock(eth::BytesView, const types::Header* header) override {
    std::lock_guard lock(mu_);
    pending_ = nonces_;
    remaining_ = gasLimit_;
    block_.clear();
    times.push_back(header ? header->time() : 0);
  }
  types::Result DeliverTx(eth::BytesView bytes) override {
    std::lock_guard lock(mu_);
    auto tx = eth::Transaction::Decode(bytes);
    if (!tx) return types::ErrEncodingError.AppendLog(tx.error().what());
    if (tx->Nonce() != pending_[*tx->To()]) return types::ErrInternalError.AppendLog("bad nonce");
    if (tx->Gas() > eth::uint256(remaining_)) return types::ErrInternalError.AppendLog("gas limit reached");
    remaining_ -= tx->Gas().Low64();
    pending_[*tx->To()]++;
    eth::Append(block_, bytes);
    return types::ResultOK;
  }
  types::Result Commit() override {
    std::lock_guard lock(mu_);
    height_++;
    hash_ = eth::Keccak256(eth::Concat(hash_, block_)).ToBytes();
    nonces_ = pending_;
    remaining_ = gasLimit_;
    return types::NewResultOK(hash_, "");
  }

  uint64_t Height() {
    std::lock_guard lock(mu_);
    return height_;
  }
  eth::Bytes AppHash() {
    std::lock_guard lock(mu_);
    return hash_;
  }
  // Pretend to be an application that already holds `height` blocks ending in `hash`.
  void SetHead(uint64_t height, eth::Bytes hash) {
    std::lock_guard lock(mu_);
    height_ = height;
    hash_ = std::move(hash);
  }
  std::vector<uint64_t> Times() {
    std::lock_guard lock(mu_);
    return times;
  }

  int initChains = 0;
  int validators = 0;

 private:
  std::mutex mu_;
  const uint64_t gasLimit_;
  uint64_t remaining_;
  uint64_t height_ = 0;
  eth::Bytes hash_;
  std::map<eth::Address, uint64_t> nonces_, pending_;
  eth::Bytes block_;
  std::vector<uint64_t> times;
};

}  // namespace orvane::devnet::testing
