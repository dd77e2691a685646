#include "ethlib/ethapi/call.h"

#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {

RpcResult<StateAndHeader> ResolveState(Backend& b, const BlockNumberOrHash& where) {
  if (where.hash) {
    auto block = b.BlockByHash(*where.hash);
    if (!block) return rpc::RpcErr("header for hash not found");
    if (where.requireCanonical) {
      auto canon = b.BlockByNumber(BlockNumber(block->Number()));
      if (!canon || canon->Hash() != block->Hash()) return rpc::RpcErr("hash is not currently canonical");
    }
    auto st = b.Chain().StateAt(block->Root());
    if (!st) return rpc::RpcErr(st.error().message);
    return StateAndHeader{std::move(*st), block->Header()};
  }
  auto sh = b.StateAndHeaderByNumber(where.number.value_or(kLatestBlockNumber));
  if (!sh) return rpc::RpcErr(sh.error().message);
  if (!sh->state) return rpc::RpcErr("header not found");
  return std::move(*sh);
}

Message ToMessage(const TransactionArgs& args, uint64_t gasCap) {
  Message m;
  m.from = args.from.value_or(Address());
  m.to = args.to;
  m.gasLimit = args.gas && *args.gas < gasCap ? *args.gas : gasCap;
  m.gasPrice = args.gasPrice.value_or(uint256());
  m.value = args.value.value_or(uint256());
  m.data = args.data.value_or(Bytes());
  m.checkNonce = false;
  return m;
}

namespace {

Result<ExecutionResult> run(Backend& b, StateAndHeader& sh, const Message& msg) {
  vm::TxContext txc{msg.from, msg.gasPrice};
  const Header& h = sh.header;
  vm::EVM evm(NewBlockContext(h, b.Chain().GetHashFunc(h)), txc, *sh.state,
              b.ChainConfig().ForkAt(h.number));
  GasPool gp(UINT64_MAX);
  return ApplyMessage(evm, msg, gp);
}

// revertReason decodes the ABI encoding of Error(string): selector 08c379a0, offset, length,
// bytes. Anything else has no reason.
std::optional<std::string> revertReason(const Bytes& d) {
  static const uint8_t kSelector[4] = {0x08, 0xc3, 0x79, 0xa0};
  if (d.size() < 4 + 64 || !std::equal(kSelector, kSelector + 4, d.begin())) return std::nullopt;
  uint256 off = uint256::FromBigEndian(d.data() + 4, 32);
  if (!off.FitsUint64() || off.Low64() > d.size()) return std::nullopt;
  size_t at = 4 + off.Low64();
  if (at + 32 > d.size()) return std::nullopt;
  uint256 len = uint256::FromBigEndian(d.data() + at, 32);
  if (!len.FitsUint64() || len.Low64() > d.size() - at - 32) return std::nullopt;
  return std::string(d.begin() + at + 32, d.begin() + at + 32 + len.Low64());
}

}  // namespace

RpcError RevertError(const Bytes& revertData) {
  std::string msg = "execution reverted";
  if (auto reason = revertReason(revertData)) msg += ": " + *reason;
  return RpcError(3, msg, json(rpc::EncodeData(revertData)));
}

RpcError ExecutionError(const ExecutionResult& r) {
  if (r.status == vm::ExecStatus::Revert) return RevertError(r.returnData);
  return RpcError(rpc::kServerError, std::string(vm::StatusText(r.status)));
}

RpcResult<ExecutionResult> DoCall(Backend& b, const TransactionArgs& args, const BlockNumberOrHash& where,
                                  uint64_t gasCap) {
  auto sh = ResolveState(b, where);
  if (!sh) return std::unexpected(sh.error());
  Message msg = ToMessage(args, gasCap);
  auto res = run(b, *sh, msg);
  if (!res) {
    return rpc::RpcErr("err: " + res.error().message + " (supplied gas " + std::to_string(msg.gasLimit) + ")");
  }
  return std::move(*res);
}

RpcResult<uint64_t> DoEstimateGas(Backend& b, const TransactionArgs& args, const BlockNumberOrHash& where,
                                  uint64_t gasCap) {
  auto base = ResolveState(b, where);
  if (!base) return std::unexpected(base.error());
  uint64_t hi = args.gas && *args.gas >= kTxGas ? *args.gas : base->header.gasLimit;
  // With a price the sender must be able to pay for every unit of gas tried.
  if (args.gasPrice && !args.gasPrice->IsZero()) {
    uint256 balance = base->state->GetBalance(args.from.value_or(Address()));
    uint256 value = args.value.value_or(uint256());
    if (value > balance) return rpc::RpcErr("insufficient funds for transfer");
    uint256 allowance = (balance - value) / *args.gasPrice;
    if (allowance.FitsUint64() && allowance.Low64() < hi) hi = allowance.Low64();
  }
  if (gasCap != 0 && hi > gasCap) hi = gasCap;
  const uint64_t cap = hi;

  // attempt runs at gas on a fresh copy of the state; the result says whether it succeeded.
  auto attempt = [&](uint64_t gas, std::optional<ExecutionResult>* out, std::optional<Error>* err) {
    StateAndHeader sh{base->state->Copy(), base->header};
    TransactionArgs a = args;
    a.gas = gas;
    auto r = run(b, sh, ToMessage(a, gas));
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
  if (!attempt(cap, &top, &topErr)) {
    if (top) {
      if (top->status == vm::ExecStatus::Revert) return std::unexpected(RevertError(top->returnData));
      if (top->status != vm::ExecStatus::OutOfGas) return std::unexpected(ExecutionError(*top));
    } else if (topErr && topErr->message != kErrIntrinsicGas) {
      return rpc::RpcErr(topErr->message);
    }
    return rpc::RpcErr("gas required exceeds allowance (" + std::to_string(cap) + ")");
  }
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
