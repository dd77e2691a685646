#pragma once
// The EVM: message calls and contract creation over a StateDB under one rule set. It is the
// interpreter's Host: every state access of running code goes through it.

#include <atomic>
#include <deque>
#include <cstdint>
#include <memory>
#include <vector>

#include "ethlib/state/statedb.h"
#include "ethlib/vm/fork.h"
#include "ethlib/vm/host.h"

namespace eth::vm {

inline constexpr int kMaxCallDepth = 1024;
inline constexpr size_t kMaxCodeSize = 24576;          // EIP-170
inline constexpr size_t kMaxInitCodeSize = 2 * 24576;  // EIP-3860
inline constexpr size_t kStackLimit = 1024;

struct CodeAnalysis;
class Interpreter;

// Buffers of one call depth, kept for the next frame at that depth so that a warmed-up EVM
// allocates nothing per call.
struct FrameBuffers {
  std::unique_ptr<uint256[]> stack;
  std::unique_ptr<uint8_t[]> memory;
  size_t memoryCapacity = 0;
};

class EVM final : public Host {
 public:
  EVM(const BlockContext& block, const TxContext& tx, state::StateDB& state, Fork fork,
      Config config = {});
  ~EVM() override;

  // Execute runs one message. For a creation recipient and codeAddress are ignored and the new
  // address is derived from the sender (and the salt for CREATE2).
  ExecResult Execute(const Message& msg);

  // Convenience forms for the transaction's own message.
  ExecResult Call(const Address& sender, const Address& to, BytesView input, int64_t gas,
                  const uint256& value);
  ExecResult Create(const Address& sender, BytesView initCode, int64_t gas, const uint256& value);

  // ExecuteCode runs code in the frame msg describes, as if it were the recipient's code, with
  // no value transfer, no snapshot and no account checks: the legacy VM test form and `evm run`.
  ExecResult ExecuteCode(const Message& msg, BytesView code);

  // Cancel stops running code at its next jump or call with ExecStatus::Cancelled; safe to call
  // from another thread (eth_call time-outs).
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& CancelFlag() const { return cancelled_; }

  // The transaction the EVM runs for; set before each transaction's message.
  void SetTxContext(const TxContext& tx) { tx_ = tx; }

  Fork fork() const { return fork_; }
  state::StateDB& State() { return state_; }
  const Config& config() const { return config_; }

  // ---- Host ----
  bool AccountExists(const Address& a) override { return state_.Exist(a); }
  bool AccountEmpty(const Address& a) override { return state_.Empty(a); }
  uint256 GetBalance(const Address& a) override { return state_.GetBalance(a); }
  size_t GetCodeSize(const Address& a) override { return state_.GetCodeSize(a); }
  state::CodePtr GetCode(const Address& a) override { return state_.GetCode(a); }
  Hash GetCodeHash(const Address& a) override { return state_.GetCodeHash(a); }
  uint256 GetStorage(const Address& a, const uint256& k) override { return state_.GetState(a, k); }
  uint256 GetCommittedStorage(const Address& a, const uint256& k) override {
    return state_.GetCommittedState(a, k);
  }
  StorageValues GetStorageAndOriginal(const Address& a, const uint256& k) override {
    auto v = state_.GetStateAndCommitted(a, k);
    return {v.current, v.committed};
  }
  void SetStorage(const Address& a, const uint256& k, const uint256& v) override {
    state_.SetState(a, k, v);
  }
  uint256 GetTransientStorage(const Address& a, const uint256& k) override {
    return state_.GetTransientState(a, k);
  }
  void SetTransientStorage(const Address& a, const uint256& k, const uint256& v) override {
    state_.SetTransientState(a, k, v);
  }
  bool AccessAccount(const Address& a) override { return state_.AddAddressToAccessList(a); }
  StorageAccess AccessStorage(const Address& a, const uint256& k) override {
    auto v = state_.AccessSlot(a, k);
    return {v.current, v.committed, v.cold};
  }
  void AddRefund(uint64_t gas) override { state_.AddRefund(gas); }
  void SubRefund(uint64_t gas) override { state_.SubRefund(gas); }
  void EmitLog(Log log) override { state_.AddLog(std::move(log)); }
  void AddPreimage(const Hash& h, BytesView pre) override { state_.AddPreimage(h, pre); }
  bool Selfdestruct(const Address& self, const Address& beneficiary) override;
  ExecResult Call(const Message& msg) override { return Execute(msg); }
  Hash GetBlockHash(uint64_t number) override;
  const BlockContext& Block() const override { return block_; }
  const TxContext& Tx() const override { return tx_; }

 private:
  ExecResult call(const Message& msg);
  ExecResult create(const Message& msg);
  ExecResult run(const Message& msg, std::shared_ptr<const CodeAnalysis> code);
  void transfer(const Address& from, const Address& to, const uint256& value);

  BlockContext block_;
  TxContext tx_;
  state::StateDB& state_;
  Fork fork_;
  Config config_;
  std::atomic<bool> cancelled_{false};
  std::deque<FrameBuffers> frames_;  // by call depth; a deque keeps frames in place as it grows
};

}  // namespace eth::vm
