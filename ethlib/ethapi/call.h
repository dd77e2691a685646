#pragma once
// Running a message against a block's state without making a transaction: eth_call and the
// binary search of eth_estimateGas. State changes are thrown away.

#include "ethlib/core/state_transition.h"
#include "ethlib/ethapi/args.h"
#include "ethlib/ethapi/backend.h"

namespace eth::ethapi {

// Calls get at most this much gas when they name none (or name more).
inline constexpr uint64_t kCallGasCap = 50'000'000;

// ResolveState opens the state and header a block argument names. Unknown blocks are the
// conventional errors ("header not found", "header for hash not found", "hash is not currently
// canonical").
RpcResult<StateAndHeader> ResolveState(Backend& b, const BlockNumberOrHash& where);

// ToMessage fills the defaults of a call: zero sender, gas capped at gasCap, price zero.
Message ToMessage(const TransactionArgs& args, uint64_t gasCap);

// DoCall runs args on a copy of where's state. An invalid message (intrinsic gas, balance) is an
// error "err: <why> (supplied gas N)"; a failed execution is a result with its status.
RpcResult<ExecutionResult> DoCall(Backend& b, const TransactionArgs& args, const BlockNumberOrHash& where,
                                  uint64_t gasCap = kCallGasCap);

// RevertError: code 3, "execution reverted" with the decoded Error(string) reason appended
// after ": " when there is one, and the revert data as hex in data.
RpcError RevertError(const Bytes& revertData);

// ExecutionError is the answer for a failed execution: RevertError for a revert, else the
// failure's text with code -32000.
RpcError ExecutionError(const ExecutionResult& r);

// DoEstimateGas searches the smallest gas limit with which args succeed, between 21000 and the
// block's gas limit (or args.gas, or what the sender can pay for at args.gasPrice). A call that
// fails even at the top is answered with its revert or failure, or "gas required exceeds
// allowance (N)".
RpcResult<uint64_t> DoEstimateGas(Backend& b, const TransactionArgs& args, const BlockNumberOrHash& where,
                                  uint64_t gasCap = kCallGasCap);

}  // namespace eth::ethapi
