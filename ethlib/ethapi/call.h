#pragma once
// Running a message against a block's state without making a transaction: eth_call and the
// binary search of eth_estimateGas. State changes are thrown away.

#include "ethlib/core/state_transition.h"
#include "ethlib/ethapi/args.h"
#include "ethlib/ethapi/backend.h"
#include "ethlib/vm/tracer.h"

namespace eth::ethapi {

// ResolveState opens the state and header a block argument names. Unknown blocks are the
// conventional errors ("header not found", "header for hash not found", "hash is not currently
// canonical").
RpcResult<StateAndHeader> ResolveState(Backend& b, const BlockNumberOrHash& where);

// ToMessage fills the defaults of a call: zero sender, gas capped at gasCap (0: the block's
// gas limit), price zero. Under a base fee (London on) a gasPrice is both fee caps, and with the
// fee caps the price is what a block with that base fee would charge.
Message ToMessage(const TransactionArgs& args, uint64_t gasCap, const std::optional<uint256>& baseFee = std::nullopt);

// DoCall runs args on a copy of where's state with the backend's gas cap, stopped after its
// time-out with "execution aborted (timeout = 5s)". An invalid message (intrinsic gas, balance)
// is an error "err: <why> (supplied gas N)"; a failed execution is a result with its status. A
// call naming no price runs with base fee zero, as clients expect of a read.
RpcResult<ExecutionResult> DoCall(Backend& b, const TransactionArgs& args, const BlockNumberOrHash& where);

// CallOn runs args on sh's state (changed in place) under the backend's bounds, with tracer when
// given (an access-list or struct-log tracer).
RpcResult<ExecutionResult> CallOn(Backend& b, StateAndHeader& sh, const TransactionArgs& args, vm::Tracer* tracer = nullptr);

// RevertError: code 3, "execution reverted" with the decoded Error(string) reason appended
// after ": " when there is one, and the revert data as hex in data.
RpcError RevertError(const Bytes& revertData);

// ExecutionError is the answer for a failed execution: RevertError for a revert, else the
// failure's text with code -32000.
RpcError ExecutionError(const ExecutionResult& r);

// DoEstimateGas searches the smallest gas limit with which args succeed, between 21000 and the
// block's gas limit (or args.gas, or what the sender can pay for at its fee cap, or the
// backend's gas cap). A call that fails even at the top is answered with its revert or failure,
// or "gas required exceeds allowance (N)".
RpcResult<uint64_t> DoEstimateGas(Backend& b, const TransactionArgs& args, const BlockNumberOrHash& where);

}  // namespace eth::ethapi
