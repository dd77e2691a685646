#pragma once
// The state transition of one transaction: nonce check, gas bought from the block's gas pool,
// intrinsic gas, value transfer and execution, refund, fee to the beneficiary, receipt.
// Errors returned here make the transaction invalid (it cannot be in a block); a failed
// execution is not an error but a receipt with the failure recorded.

#include <cstdint>
#include <optional>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/gas_pool.h"
#include "ethlib/core/types/access_list.h"
#include "ethlib/core/types/fee_market.h"
#include "ethlib/core/types/header.h"
#include "ethlib/core/types/receipt.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/core/types/tx_rules.h"
#include "ethlib/state/statedb.h"
#include "ethlib/vm/evm.h"

namespace eth {

// Texts of the invalid-transaction errors.
inline constexpr const char* kErrNonceTooLow = "nonce too low";
inline constexpr const char* kErrNonceTooHigh = "nonce too high";
inline constexpr const char* kErrInsufficientFundsForGas = "insufficient balance to pay for gas";
inline constexpr const char* kErrIntrinsicGas = "intrinsic gas too low";
inline constexpr const char* kErrInsufficientFundsForTransfer = "insufficient balance for transfer";
inline constexpr const char* kErrGasUintOverflow = "gas uint64 overflow";
inline constexpr const char* kErrSenderNoEOA = "sender not an eoa";
inline constexpr const char* kErrFeeCapTooLow = "max fee per gas less than block base fee";
inline constexpr const char* kErrBlobFeeCapTooLow = "max fee per blob gas less than block blob gas fee";
inline constexpr const char* kErrBlobCreate = "blob transaction of type create";
inline constexpr const char* kErrTooManyBlobs = "blob gas used exceeds maximum allowance";

// TxRulesAt: the transaction rules in force in the block with number n and time `time`.
TxRules TxRulesAt(const ChainConfig& config, uint64_t n, uint64_t time = 0);

// The signing rule in force in the block with number n and time `time` (the time only decides
// the rule sets activated by time, Cancun and its blob transactions).
Signer MakeSigner(const ChainConfig& config, uint64_t n, uint64_t time = 0);

// Message: a transaction reduced to what execution needs (the sender already recovered).
struct Message {
  Address from;
  std::optional<Address> to;  // absent: contract creation
  uint64_t nonce = 0;
  uint256 value;
  uint64_t gasLimit = 0;
  uint256 gasPrice;  // the price of legacy and access-list transactions
  Bytes data;
  bool checkNonce = true;  // calls made for estimation skip the nonce check
  uint8_t type = 0;        // EIP-2718 transaction type (0 legacy, 1 access list, 2 fee market, 3 blob)
  // EIP-1559 fee caps; absent for older types, which pay gasPrice.
  std::optional<uint256> gasFeeCap;
  std::optional<uint256> gasTipCap;
  AccessList accessList;                // EIP-2930
  std::vector<Hash> blobHashes;         // EIP-4844
  uint256 blobFeeCap;

  const uint256& FeeCap() const { return gasFeeCap ? *gasFeeCap : gasPrice; }
  const uint256& TipCap() const { return gasTipCap ? *gasTipCap : gasPrice; }
};

// The intrinsic gas of msg under rule set f: the base and data price (EIP-2028 from Istanbul),
// the access list (EIP-2930) and the init code words (EIP-3860).
Result<uint64_t> IntrinsicGasFor(const Message& msg, vm::Fork f);

// The price per gas msg pays in a block with baseFee under rule set f (EIP-1559 from London).
uint256 EffectiveGasPrice(const Message& msg, const uint256& baseFee, vm::Fork f);

// AsMessage recovers the sender under signer and copies the fields, fee caps, access list and
// blob fields included.
Result<Message> AsMessage(const Transaction& tx, const Signer& signer);

struct ExecutionResult {
  uint64_t usedGas = 0;
  vm::ExecStatus status = vm::ExecStatus::Success;
  Bytes returnData;
  Address contractAddress;  // creations only
  bool Failed() const { return status != vm::ExecStatus::Success; }
};

// ApplyMessage runs msg in evm's state. On an error the state may hold partial changes (the gas
// purchase); the caller reverts to a snapshot taken before.
Result<ExecutionResult> ApplyMessage(vm::EVM& evm, const Message& msg, GasPool& gp);

// NewBlockContext builds the EVM's view of a block. author: who receives the fees (the
// header's beneficiary when absent).
vm::BlockContext NewBlockContext(const Header& header, vm::GetHashFunc getHash,
                                 const std::optional<Address>& author = std::nullopt);

// ApplyTransaction applies tx to state as part of the block of header: the receipt carries the
// post-transaction root before Byzantium and the status from it on; usedGas, the block's
// cumulative counter, grows by the gas the transaction used. On error the state is left as it
// was before the call.
Result<Receipt> ApplyTransaction(const ChainConfig& config, vm::GetHashFunc getHash,
                                 const std::optional<Address>& author, GasPool& gp,
                                 state::StateDB& state, const Header& header,
                                 const Transaction& tx, uint64_t& usedGas, vm::Config cfg = {});

}  // namespace eth
