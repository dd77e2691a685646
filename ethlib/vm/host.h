#pragma once
// What the interpreter sees of the world: the block and transaction it runs in, the message of
// its frame, and the Host through which it reads and changes accounts and starts sub-calls. The
// interpreter never touches the state database directly, so rules about state (access lists,
// transient storage, the created-account set) live behind one seam.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/types/log.h"
#include "ethlib/state/database.h"

namespace eth::vm {

// The hash of block n, for BLOCKHASH; only asked for the 256 blocks before the current one.
using GetHashFunc = std::function<Hash(uint64_t)>;

struct BlockContext {
  Address coinbase;
  uint64_t number = 0;
  uint64_t time = 0;
  uint256 difficulty;
  uint64_t gasLimit = 0;
  GetHashFunc getHash;  // may be empty: every hash reads as zero
  uint256 chainId;      // CHAINID
  uint256 baseFee;      // BASEFEE (London)
  Hash prevRandao;      // PREVRANDAO, replacing DIFFICULTY from the merge on
  uint256 blobBaseFee;  // BLOBBASEFEE (Cancun)
};

struct TxContext {
  Address origin;
  uint256 gasPrice;
  std::vector<Hash> blobHashes;  // BLOBHASH (Cancun)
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
  InvalidCode,            // EIP-3541: new code may not start with 0xEF
  InitCodeSizeExceeded,   // EIP-3860
  Cancelled,              // stopped from outside (a time-out)
  NonceOverflow,          // the creator's nonce cannot grow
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

// The interpreter's view of the world. Reads of absent accounts give zero values.
class Host {
 public:
  virtual ~Host() = default;

  virtual bool AccountExists(const Address& a) = 0;
  virtual bool AccountEmpty(const Address& a) = 0;  // EIP-161 empty, or absent
  virtual uint256 GetBalance(const Address& a) = 0;
  virtual size_t GetCodeSize(const Address& a) = 0;
  virtual state::CodePtr GetCode(const Address& a) = 0;
  virtual Hash GetCodeHash(const Address& a) = 0;  // zero for an absent account

  virtual uint256 GetStorage(const Address& a, const uint256& key) = 0;
  // The value at the start of the transaction (net gas metering).
  virtual uint256 GetCommittedStorage(const Address& a, const uint256& key) = 0;
  // Both at once, for SSTORE under net gas metering.
  struct StorageValues {
    uint256 current;
    uint256 original;
  };
  virtual StorageValues GetStorageAndOriginal(const Address& a, const uint256& key) = 0;
  virtual void SetStorage(const Address& a, const uint256& key, const uint256& value) = 0;
  virtual uint256 GetTransientStorage(const Address& a, const uint256& key) = 0;
  virtual void SetTransientStorage(const Address& a, const uint256& key, const uint256& value) = 0;

  // EIP-2929: mark an account accessed; true when it was cold before.
  virtual bool AccessAccount(const Address& a) = 0;
  // EIP-2929 for SLOAD and SSTORE: marks the slot accessed and answers its values with whether
  // it was cold before, all from one look-up.
  struct StorageAccess {
    uint256 current;
    uint256 original;
    bool cold = false;
  };
  virtual StorageAccess AccessStorage(const Address& a, const uint256& key) = 0;

  virtual void AddRefund(uint64_t gas) = 0;
  virtual void SubRefund(uint64_t gas) = 0;
  virtual void EmitLog(Log log) = 0;
  virtual void AddPreimage(const Hash& hash, BytesView preimage) = 0;
  // SELFDESTRUCT: moves self's balance to beneficiary and schedules what the rules say; returns
  // whether self had already been scheduled for deletion.
  virtual bool Selfdestruct(const Address& self, const Address& beneficiary) = 0;

  virtual ExecResult Call(const Message& msg) = 0;

  virtual Hash GetBlockHash(uint64_t number) = 0;
  virtual const BlockContext& Block() const = 0;
  virtual const TxContext& Tx() const = 0;
};

}  // namespace eth::vm
