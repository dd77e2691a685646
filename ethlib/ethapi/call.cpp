/*
 * Runs messages in a block's state on behalf of clients and turns the outcome into a result or a
 * JSON-RPC error. DoCall resolves the block and runs once through CallOn, in the very state object
 * it was handed. DoEstimateGas runs many times, each on its own copy, to search for the gas
 * needed. Both build the message with ToMessage and execute it with runMessage, so prices and base
 * fee are treated alike.
 */
#include "ethlib/ethapi/call.h"

#include "ethlib/ethapi/call_deadline.h"
#include "ethlib/rpc/hexutil.h"
#include "ethlib/vm/tracer.h"

namespace eth::ethapi {

// A hash takes precedence over a number, and with neither the latest block is used.
RpcResult<StateAndHeader> ResolveState(Backend& b, const BlockNumberOrHash& where) {
  if (where.hash) {
    auto block = b.BlockByHash(*where.hash);
    if (!block) return rpc::RpcErr("header for hash not found");
    if (where.requireCanonical) {
      // The canonical block at the same height is fetched and its hash compared; a different block
      // there means the requested one is off the canonical chain.
      auto canon = b.BlockByNumber(BlockNumber(block->Number()));
      if (!canon || canon->Hash() != block->Hash()) return rpc::RpcErr("hash is not currently canonical");
    }
    auto st = b.Chain().StateAt(block->Root());
    if (!st) return rpc::RpcErr(st.error().message);
    return StateAndHeader{std::move(*st), block->Header()};
  }
  auto sh = b.StateAndHeaderByNumber(where.number.value_or(kLatestBlockNumber));
  if (!sh) return rpc::RpcErr(sh.error().message);
  // A block that does not exist comes back as a null state without an error, so the test above
  // does not catch it.
  if (!sh->state) return rpc::RpcErr("header not found");
  return std::move(*sh);
}

Message ToMessage(const TransactionArgs& args, uint64_t gasCap, const std::optional<uint256>& baseFee) {
  Message m;
  m.from = args.from.value_or(Address());
  m.to = args.to;
  // With a cap of 50,000,000, a request for 60,000,000 is cut to the cap and one for 30,000 stays.
  // Missing gas takes the cap itself, so a cap of 0 then gives a limit of 0.
  m.gasLimit = args.gas && (gasCap == 0 || *args.gas < gasCap) ? *args.gas : gasCap;
  m.value = args.value.value_or(uint256());
  m.data = args.data.value_or(Bytes());
  m.accessList = args.accessList.value_or(AccessList());
  // The nonce in args is not copied into the message, so there is nothing to check against the
  // account.
  m.checkNonce = false;
  if (!baseFee || args.gasPrice || !args.HasFeeCaps()) {
    // One price for everything, as legacy transactions pay.
    m.gasPrice = args.gasPrice ? *args.gasPrice : args.maxFeePerGas.value_or(uint256());
    return m;
  }
  m.type = kDynamicFeeTxType;
  m.gasFeeCap = args.maxFeePerGas.value_or(uint256());
  m.gasTipCap = args.maxPriorityFeePerGas.value_or(uint256());
  // The price paid is base fee plus tip, held to the fee cap: base fee 100 and tip 2 give 102
  // under a cap of 150, but 101 under a cap of 101.
  m.gasPrice = std::min(*m.gasTipCap + *baseFee, *m.gasFeeCap);
  return m;
}

namespace {

// runMessage runs msg in sh's state, cancelled after timeout (0: never), with tracer installed
// when given. A message that names no price runs with base fee zero: reads need no funds.
Result<ExecutionResult> runMessage(Backend& b, StateAndHeader& sh, const Message& msg, std::chrono::milliseconds timeout,
                                   vm::Tracer* tracer, bool* timedOut) {
  vm::TxContext txc{msg.from, msg.gasPrice, {}};
  const Header& h = sh.header;
  const auto& cfg = b.ChainConfig();
  vm::BlockContext bc = NewBlockContext(h, b.Chain().GetHashFunc(h));
  bc.chainId = cfg.chainId.value_or(uint256());
  if (msg.FeeCap().IsZero() && msg.TipCap().IsZero()) bc.baseFee = uint256();
  vm::EVM evm(bc, txc, *sh.state, cfg.ForkAt(h.number, h.time));
  // Declared after evm so that it is destroyed first: the guard must not outlive the EVM it may
  // cancel.
  std::optional<CallDeadlines::Guard> deadline;
  if (timeout.count() > 0) deadline.emplace(CallDeadlines::Shared(), evm, timeout);
  std::optional<vm::ScopedTracer> traced;
  if (tracer) traced.emplace(tracer);
  // The pool is as large as it can be, so only the message's own gas limit bounds the run.
  GasPool gp(UINT64_MAX);
  auto r = ApplyMessage(evm, msg, gp);
  if (timedOut) *timedOut = evm.Cancelled();
  return r;
}

// revertReason decodes the ABI encoding of Error(string): selector 08c379a0, offset, length,
// bytes. Anything else has no reason.
std::optional<std::string> revertReason(const Bytes& d) {
  static const uint8_t kSelector[4] = {0x08, 0xc3, 0x79, 0xa0};
  if (d.size() < 4 + 64 || !std::equal(kSelector, kSelector + 4, d.begin())) return std::nullopt;
  uint256 off = uint256::FromBigEndian(d.data() + 4, 32);
  // The offset counts from the end of the selector. Usually it is 32, which puts the length at
  // byte 36 and the text at byte 68. Bounding it by the data size first keeps the sum below from
  // overflowing.
  if (!off.FitsUint64() || off.Low64() > d.size()) return std::nullopt;
  size_t at = 4 + off.Low64();
  if (at + 32 > d.size()) return std::nullopt;
  uint256 len = uint256::FromBigEndian(d.data() + at, 32);
  // The subtraction cannot wrap, since at + 32 was just found to lie within the data.
  if (!len.FitsUint64() || len.Low64() > d.size() - at - 32) return std::nullopt;
  return std::string(d.begin() + at + 32, d.begin() + at + 32 + len.Low64());
}

}  // namespace

// The raw revert data is attached as hex even when no reason can be decoded from it.
RpcError RevertError(const Bytes& revertData) {
  std::string msg = "execution reverted";
  if (auto reason = revertReason(revertData)) msg += ": " + *reason;
  return RpcError(3, msg, json(rpc::EncodeData(revertData)));
}

RpcError ExecutionError(const ExecutionResult& r) {
  if (r.status == vm::ExecStatus::Revert) return RevertError(r.returnData);
  return RpcError(rpc::kServerError, std::string(vm::StatusText(r.status)));
}

RpcResult<ExecutionResult> CallOn(Backend& b, StateAndHeader& sh, const TransactionArgs& args, vm::Tracer* tracer) {
  // Without a configured cap the block's gas limit takes its place, so a call that names no gas
  // still gets some.
  Message msg = ToMessage(args, b.RPCGasCap() ? b.RPCGasCap() : sh.header.gasLimit, sh.header.baseFee);
  const auto timeout = b.RPCEVMTimeout();
  bool timedOut = false;
  auto res = runMessage(b, sh, msg, timeout, tracer, &timedOut);
  // Tested before res, so a cancelled run is reported as a timeout whatever it returned.
  if (timedOut) return rpc::RpcErr("execution aborted (timeout = " + TimeoutText(timeout) + ")");
  // An error here is not a revert: a reverted run comes back as a result, with its status for the
  // caller to check.
  if (!res) {
    return rpc::RpcErr("err: " + res.error().message + " (supplied gas " + std::to_string(msg.gasLimit) + ")");
  }
  return std::move(*res);
}

RpcResult<ExecutionResult> DoCall(Backend& b, const TransactionArgs& args, const BlockNumberOrHash& where) {
  auto sh = ResolveState(b, where);
  if (!sh) return std::unexpected(sh.error());
  return CallOn(b, *sh, args);
}

RpcResult<uint64_t> DoEstimateGas(Backend& b, const TransactionArgs& args, const BlockNumberOrHash& where) {
  auto base = ResolveState(b, where);
  if (!base) return std::unexpected(base.error());
  const uint64_t gasCap = b.RPCGasCap();
  // A gas value below kTxGas is ignored and the block's limit used instead.
  uint64_t hi = args.gas && *args.gas >= kTxGas ? *args.gas : base->header.gasLimit;
  // With a price the sender must be able to pay for every unit of gas tried at its fee cap.
  const uint256 feeCap = args.gasPrice ? *args.gasPrice : args.maxFeePerGas.value_or(uint256());
  if (!feeCap.IsZero()) {
    uint256 balance = base->state->GetBalance(args.from.value_or(Address()));
    uint256 value = args.value.value_or(uint256());
    // Must precede the subtraction, which would wrap around on unsigned values. With balance
    // 1,000,000, value 100,000 and fee cap 10, at most 90,000 gas is affordable.
    if (value > balance) return rpc::RpcErr("insufficient funds for transfer");
    uint256 allowance = (balance - value) / feeCap;
    if (allowance.FitsUint64() && allowance.Low64() < hi) hi = allowance.Low64();
  }
  if (gasCap != 0 && hi > gasCap) hi = gasCap;
  const uint64_t cap = hi;

  // attempt runs at gas on a fresh copy of the state; the result says whether it succeeded.
  auto attempt = [&](uint64_t gas, std::optional<ExecutionResult>* out, std::optional<Error>* err) {
    StateAndHeader sh{base->state->Copy(), base->header};
    TransactionArgs a = args;
    a.gas = gas;
    // gas is passed as the cap as well, so ToMessage yields exactly this limit.
    auto r = runMessage(b, sh, ToMessage(a, gas, sh.header.baseFee), std::chrono::milliseconds(0), nullptr, nullptr);
    if (!r) {
      if (err) *err = r.error();
      return false;
    }
    bool ok = !r->Failed();
    if (out) *out = std::move(*r);
    return ok;
  };

  std::optional<ExecutionResult> top;
  std::optional<Error> topErr;
  // The highest allowed gas is tried first. If that fails for lack of gas, the allowance is
  // reported as too small; a revert or other failure is reported as itself.
  if (!attempt(cap, &top, &topErr)) {
    if (top) {
      if (top->status == vm::ExecStatus::Revert) return std::unexpected(RevertError(top->returnData));
      if (top->status != vm::ExecStatus::OutOfGas) return std::unexpected(ExecutionError(*top));
    } else if (topErr && topErr->message != kErrIntrinsicGas) {
      return rpc::RpcErr(topErr->message);
    }
    return rpc::RpcErr("gas required exceeds allowance (" + std::to_string(cap) + ")");
  }
  // From here lo counts as failing and hi is known to succeed; the search halves the gap until
  // they are neighbours. It relies on more gas never turning success into failure. With kTxGas
  // 21000, hi 21008 and a need of 21003, it tries 21003, 21001 and 21002, then returns 21003.
  uint64_t lo = kTxGas - 1;
  while (lo + 1 < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (attempt(mid, nullptr, nullptr)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

}  // namespace eth::ethapi
