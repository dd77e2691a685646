#pragma once
// The EVM: message calls and contract creation over a StateDB under one rule set.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/state/statedb.h"
#include "ethlib/vm/fork.h"

namespace eth::vm {

inline constexpr int kMaxCallDepth = 1024;
inline constexpr size_t kMaxCodeSize = 24576;  // EIP-170
inline constexpr size_t kStackLimit = 1024;

// The hash of block n, for BLOCKHASH; only asked for the 256 blocks before the current one.
using GetHashFunc = std::function<Hash(uint64_t)>;

struct BlockContext {
  Address coinbase;
  uint64_t number = 0;
  uint64_t time = 0;
  uint256 difficulty;
  uint64_t gasLimit = 0;
  GetHashFunc getHash;  // may be empty: every hash reads as zero
};

struct TxContext {
  Address origin;
  uint256 gasPrice;
};

struct Config {
  bool recordPreimages = false;  // keep keccak preimages of KECCAK256 inputs in the state
};

enum class ExecStatus : uint8_t {
  Success,
  Revert,
  OutOfGas,
  InvalidInstruction,
  StackUnderflow,
  StackOverflow,
  BadJumpDestination,
  WriteProtection,
  ReturnDataOutOfBounds,
  CallDepthExceeded,
  InsufficientBalance,
  ContractAddressCollision,
  MaxCodeSizeExceeded,
  CodeStoreOutOfGas,
  PrecompileFailure,
};
std::string_view StatusText(ExecStatus s);

enum class CallKind : uint8_t { Call, CallCode, DelegateCall, StaticCall, Create, Create2 };

struct Message {
  CallKind kind = CallKind::Call;
  bool isStatic = false;
  int depth = 0;            // 0 for the transaction's own message
  int64_t gas = 0;
  Address recipient;        // whose storage and balance the code acts on (ADDRESS)
  Address sender;           // CALLER
  Address codeAddress;      // whose code runs (calls only)
  uint256 value;            // CALLVALUE
  BytesView input;          // call data, or init code for a creation
  uint256 salt;             // CREATE2 only
};

struct ExecResult {
  ExecStatus status = ExecStatus::Success;
  int64_t gasLeft = 0;
  Bytes output;
  Address createAddress;  // creations only
  bool ok() const { return status == ExecStatus::Success; }
};

struct CodeAnalysis;
class Interpreter;

class EVM {
 public:
  EVM(const BlockContext& block, const TxContext& tx, state::StateDB& state, Fork fork,
      Config config = {});
  ~EVM();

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

  Fork fork() const { return fork_; }
  state::StateDB& State() { return state_; }
  const BlockContext& Block() const { return block_; }
  const TxContext& Tx() const { return tx_; }
  const Config& config() const { return config_; }

 private:
  friend class Interpreter;
  ExecResult call(const Message& msg);
  ExecResult create(const Message& msg);
  ExecResult run(const Message& msg, std::shared_ptr<const CodeAnalysis> code);
  void transfer(const Address& from, const Address& to, const uint256& value);

  BlockContext block_;
  TxContext tx_;
  state::StateDB& state_;
  Fork fork_;
  Config config_;
  // Stack buffers reused by depth, so a call allocates nothing once warmed up.
  std::vector<std::unique_ptr<uint256[]>> stacks_;
};

}  // namespace eth::vm
