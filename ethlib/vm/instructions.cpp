/*
 * Runs the EVM instructions that can fail or need the Host: hashing, account and storage access,
 * bulk copies, logs, calls, creation and halting. A function reads its operands below sp, charges
 * the gas that depends on them, acts through f.host or f.mem, and hands the remaining gas back in
 * a Step; a failing Step carries zero gas. Memory operands go through range() and then expand()
 * before f.mem.data() is used, because expand() is what makes the bytes exist. The return data
 * buffer in Frame links instructions: create and call refill it, and RETURNDATACOPY reads it.
 */
#include "ethlib/vm/instructions.h"

#include <array>

namespace eth::vm::instr {

namespace {

// Leaves gas untouched when it cannot cover cost. The comparison is unsigned, so gas must not be
// negative on entry: a negative value would look like a huge balance.
inline bool charge(int64_t& gas, uint64_t cost) {
  if (cost > uint64_t(gas)) return false;
  gas -= int64_t(cost);
  return true;
}

// The SSTORE prices of one rule set with net gas metering (EIP-1283, EIP-2200, EIP-2929,
// EIP-3529).
struct SstorePrices {
  // noop is paid when the value stays the same or the slot was already changed in this
  // transaction; set and reset are for the first change of a zero or non-zero slot.
  int64_t noop, set, reset, clearRefund;
};
// Constantinople is tested by equality because Petersburg, which follows it, has no net metering.
// Rule sets without net metering still get a row here, but sstore does not read it.
constexpr SstorePrices sstorePrices(Fork f) {
  if (f == Fork::Constantinople) return {200, 20000, 5000, 15000};
  if (f < Fork::Berlin) return {800, 20000, 5000, 15000};
  if (f < Fork::London) return {100, 20000, 2900, 15000};
  return {100, 20000, 2900, 4800};
}
// By rule set, so SSTORE finds its prices with one load instead of a chain of comparisons.
constexpr auto kSstorePrices = [] {
  std::array<SstorePrices, kForkCount> t{};
  // The index is the numeric value of the Fork, so kForkCount has to match the enumerators.
  for (int i = 0; i < kForkCount; ++i) t[i] = sstorePrices(Fork(i));
  return t;
}();

}  // namespace

// The price is per started word: 33 bytes count as 2 words and cost 12 gas, besides any memory
// growth.
Step keccak256(Frame& f, uint256* sp, int64_t gas) {
  uint64_t o, s;
  if (!range(sp[-1], sp[-2], o, s) || !charge(gas, 6 * ToWords(s)) || !expand(f.mem, gas, o, s))
    return fail(ExecStatus::OutOfGas);
  BytesView in(f.mem.data() + o, s);
  Hash h = Keccak256(in);
  f.host.AddPreimage(h, in);
  sp[-2] = fromHash(h);
  return next(gas);
}

Step balance(Frame& f, uint256* sp, int64_t gas) {
  Address a = toAddress(sp[-1]);
  if (!charge(gas, accountAccess(f, a))) return fail(ExecStatus::OutOfGas);
  sp[-1] = f.host.GetBalance(a);
  return next(gas);
}

Step extcodesize(Frame& f, uint256* sp, int64_t gas) {
  Address a = toAddress(sp[-1]);
  if (!charge(gas, accountAccess(f, a))) return fail(ExecStatus::OutOfGas);
  sp[-1] = uint256(f.host.GetCodeSize(a));
  return next(gas);
}

Step extcodehash(Frame& f, uint256* sp, int64_t gas) {
  Address a = toAddress(sp[-1]);
  if (!charge(gas, accountAccess(f, a))) return fail(ExecStatus::OutOfGas);
  // An account that exists but is empty gives zero here, not the hash of empty code.
  sp[-1] = f.host.AccountEmpty(a) ? uint256() : fromHash(f.host.GetCodeHash(a));
  return next(gas);
}

// Operands from the top: address, memory offset, code offset, size. The code offset may be any
// 256-bit value, since copyPadded fills with zeros past the end of the code.
Step extcodecopy(Frame& f, uint256* sp, int64_t gas) {
  Address a = toAddress(sp[-1]);
  uint64_t o, s;
  if (!range(sp[-2], sp[-4], o, s) || !charge(gas, 3 * ToWords(s)) || !expand(f.mem, gas, o, s) ||
      !charge(gas, accountAccess(f, a)))
    return fail(ExecStatus::OutOfGas);
  // A size of zero skips fetching the code, though the account has been marked accessed and paid
  // for by then.
  if (s) copyPadded(f.mem.data() + o, *f.host.GetCode(a), sp[-3], s);
  return next(gas);
}

Step copy(Frame& f, uint256* sp, int64_t gas, uint8_t op) {
  uint64_t o, s;
  if (!range(sp[-1], sp[-3], o, s)) return fail(ExecStatus::OutOfGas);
  BytesView src = op == CALLDATACOPY ? f.msg.input
                  : op == CODECOPY   ? BytesView(f.code.code(), f.code.size)
                                     : BytesView(f.returnData);
  // Return data is not zero-padded as the other two sources are. With 32 bytes available, offset 1
  // and size 32 end at 33 and fail; so does offset 33 with size 0.
  if (op == RETURNDATACOPY) {
    uint256 end;
    if (AddOverflow(sp[-2], sp[-3], end) || end > uint256(f.returnData.size()))
      return fail(ExecStatus::ReturnDataOutOfBounds);
  }
  if (!charge(gas, 3 * ToWords(s)) || !expand(f.mem, gas, o, s)) return fail(ExecStatus::OutOfGas);
  if (s) copyPadded(f.mem.data() + o, src, sp[-2], s);
  return next(gas);
}

Step mcopy(Frame& f, uint256* sp, int64_t gas) {
  uint64_t dst, src, s;
  // Both ranges share one size, so growing to the higher start covers the two. For dst 0, src 64
  // and size 32, memory must reach 96 bytes.
  if (!range(sp[-1], sp[-3], dst, s) || !range(sp[-2], sp[-3], src, s) ||
      !charge(gas, 3 * ToWords(s)) || !expand(f.mem, gas, std::max(dst, src), s))
    return fail(ExecStatus::OutOfGas);
  // The ranges may overlap, which memcpy does not allow.
  if (s) std::memmove(f.mem.data() + dst, f.mem.data() + src, s);
  return next(gas);
}

Step sload(Frame& f, uint256* sp, int64_t gas) {
  if (f.fork < Fork::Berlin) {
    sp[-1] = f.host.GetStorage(f.msg.recipient, sp[-1]);
    return next(gas);
  }
  // The look-up marks the slot warm and reads it together; a warm slot adds nothing to the static
  // gas.
  const auto s = f.host.AccessStorage(f.msg.recipient, sp[-1]);
  if (s.cold && !charge(gas, kColdSlotExtra)) return fail(ExecStatus::OutOfGas);
  sp[-1] = s.current;
  return next(gas);
}

Step sstore(Frame& f, uint256* sp, int64_t gas) {
  if (f.msg.isStatic) return fail(ExecStatus::WriteProtection);
  // EIP-2200: a call with only the stipend left may not write.
  if (f.fork >= Fork::Istanbul && gas <= 2300) return fail(ExecStatus::OutOfGas);
  const Address& self = f.msg.recipient;
  const uint256& key = sp[-1];
  const uint256& val = sp[-2];
  int64_t cost = 0;
  // Without net metering only the current value counts: zero to non-zero costs 20000, anything
  // else 5000, even rewriting the same value.
  if (!HasNetGasMetering(f.fork)) {
    uint256 current = f.host.GetStorage(self, key);
    if (current.IsZero() && !val.IsZero()) {
      cost += 20000;
    } else {
      cost += 5000;
      if (!current.IsZero() && val.IsZero()) f.host.AddRefund(15000);
    }
  } else {
    const SstorePrices& p = kSstorePrices[size_t(f.fork)];
    // From Berlin (always net metered) the look-up also warms the slot.
    uint256 current, original;
    if (f.fork >= Fork::Berlin) {
      const auto s = f.host.AccessStorage(self, key);
      current = s.current;
      original = s.original;
      if (s.cold) cost += 2100;  // EIP-2929: SSTORE's static gas holds no warm price
    } else {
      const auto v = f.host.GetStorageAndOriginal(self, key);
      current = v.current;
      original = v.original;
    }
    if (current == val) {
      cost += p.noop;
    } else if (original == current) {
      if (original.IsZero()) {
        cost += p.set;
      } else {
        cost += p.reset;
        if (val.IsZero()) f.host.AddRefund(p.clearRefund);
      }
    } else {
      // The slot was already changed in this transaction, so the write is cheap and the refunds
      // are corrected instead. Under Berlin, taking a warm slot from 5 to 0 costs 2900 and refunds
      // 15000; writing 5 again costs 100, takes back the 15000 and refunds 2800. The net price is
      // 200, that of two no-ops.
      cost += p.noop;
      if (!original.IsZero()) {
        if (current.IsZero())
          f.host.SubRefund(p.clearRefund);
        else if (val.IsZero())
          f.host.AddRefund(p.clearRefund);
      }
      if (original == val) f.host.AddRefund(original.IsZero() ? p.set - p.noop : p.reset - p.noop);
    }
  }
  if (!charge(gas, cost)) return fail(ExecStatus::OutOfGas);
  f.host.SetStorage(self, key, val);
  return next(gas);
}

Step tload(Frame& f, uint256* sp, int64_t gas) {
  // Keyed by recipient, so code run through DELEGATECALL or CALLCODE sees the transient slots of
  // the calling account.
  sp[-1] = f.host.GetTransientStorage(f.msg.recipient, sp[-1]);
  return next(gas);
}

Step tstore(Frame& f, uint256* sp, int64_t gas) {
  if (f.msg.isStatic) return fail(ExecStatus::WriteProtection);
  f.host.SetTransientStorage(f.msg.recipient, sp[-1], sp[-2]);
  return next(gas);
}

Step log(Frame& f, uint256* sp, int64_t gas, unsigned topics) {
  if (f.msg.isStatic) return fail(ExecStatus::WriteProtection);
  uint64_t o, s;
  if (!range(sp[-1], sp[-2], o, s) || !charge(gas, 8 * s) || !expand(f.mem, gas, o, s))
    return fail(ExecStatus::OutOfGas);
  Log l;
  l.address = f.msg.recipient;
  l.topics.resize(topics);
  // Topics lie below offset and size, the first at sp[-3].
  for (unsigned i = 0; i < topics; ++i) storeWord(l.topics[i].data(), sp[-3 - int(i)]);
  // The bytes are copied, so later writes to memory do not alter the log.
  l.data.assign(f.mem.data() + o, f.mem.data() + o + s);
  f.host.EmitLog(std::move(l));
  return next(gas);
}

Step create(Frame& f, uint256* sp, int64_t gas, uint8_t op) {
  if (f.msg.isStatic) return fail(ExecStatus::WriteProtection);
  const uint256 value = sp[-1];
  uint64_t o, s;
  if (!range(sp[-2], sp[-3], o, s)) return fail(ExecStatus::OutOfGas);
  uint256 salt;
  if (op == CREATE2) {
    salt = sp[-4];
    if (!charge(gas, 6 * ToWords(s))) return fail(ExecStatus::OutOfGas);  // hashing the init code
  }
  if (f.fork >= Fork::Shanghai) {
    if (s > kMaxInitCodeSize) return fail(ExecStatus::OutOfGas);
    if (!charge(gas, 2 * ToWords(s))) return fail(ExecStatus::OutOfGas);  // EIP-3860
  }
  if (!expand(f.mem, gas, o, s)) return fail(ExecStatus::OutOfGas);
  // From EIP150 a 64th stays behind: of 6400 gas, 6300 go to the creation and 100 remain. Earlier
  // rule sets hand over everything.
  int64_t callGas = gas;
  if (f.fork >= Fork::EIP150) callGas -= callGas / 64;
  gas -= callGas;
  Message sub;
  sub.kind = op == CREATE2 ? CallKind::Create2 : CallKind::Create;
  sub.depth = f.msg.depth + 1;
  sub.gas = callGas;
  sub.sender = f.msg.recipient;
  sub.value = value;
  // The input is a view into this frame's memory, which therefore must not grow or change until
  // Call returns.
  sub.input = BytesView(f.mem.data() + o, s);
  sub.salt = salt;
  ExecResult r = f.host.Call(sub);
  gas += r.gasLeft;
  // The result replaces the deepest operand, the fourth for CREATE2 and the third for CREATE; any
  // failure pushes zero.
  sp[op == CREATE2 ? -4 : -3] = r.ok() ? fromAddress(r.createAddress) : uint256();
  // Only a revert leaves return data behind; after success or another failure RETURNDATASIZE reads
  // zero.
  if (r.status == ExecStatus::Revert)
    f.returnData = std::move(r.output);
  else
    f.returnData.clear();
  return next(gas);
}

Step call(Frame& f, uint256* sp, int64_t gas, uint8_t op) {
  const bool hasValue = op == CALL || op == CALLCODE;
  const int in = hasValue ? 7 : 6;
  const uint256 reqGas = sp[-1];
  const Address to = toAddress(sp[-2]);
  uint256 value;
  int i = 3;
  if (hasValue) value = sp[-i++];
  // i is 4 when a value operand was read and 3 otherwise, so the four memory words are found in
  // either layout.
  const uint256 inOffW = sp[-i], inSizeW = sp[-i - 1], outOffW = sp[-i - 2], outSizeW = sp[-i - 3];
  // CALLCODE with a value passes, because its recipient is this same account and no balance goes
  // elsewhere.
  if (op == CALL && f.msg.isStatic && !value.IsZero()) return fail(ExecStatus::WriteProtection);
  uint64_t inOff, inSize, outOff, outSize;
  // The output area is also paid for and grown before the call, so the view of the input stays
  // valid and the result can be copied without further gas.
  if (!range(inOffW, inSizeW, inOff, inSize) || !range(outOffW, outSizeW, outOff, outSize) ||
      !expand(f.mem, gas, inOff, inSize) || !expand(f.mem, gas, outOff, outSize))
    return fail(ExecStatus::OutOfGas);
  uint64_t extra = uint64_t(accountAccess(f, to));
  if (!value.IsZero()) extra += 9000;
  if (op == CALL) {
    // From EIP158 the new-account charge needs both a value and an empty target; before that, an
    // absent target is enough.
    if (f.fork >= Fork::EIP158) {
      if (!value.IsZero() && f.host.AccountEmpty(to)) extra += 25000;
    } else if (!f.host.AccountExists(to)) {
      extra += 25000;
    }
  }
  if (!charge(gas, extra)) return fail(ExecStatus::OutOfGas);
  int64_t callGas;
  if (f.fork >= Fork::EIP150) {
    // A request above the cap is lowered rather than refused: with 6400 gas left, asking for 10000
    // gives 6300 and asking for 1000 gives 1000. Before EIP150, asking for more than is left
    // fails.
    int64_t cap = gas - gas / 64;
    callGas = reqGas.FitsUint64() && reqGas.w[0] < uint64_t(cap) ? int64_t(reqGas.w[0]) : cap;
  } else {
    if (!reqGas.FitsUint64() || reqGas.w[0] > uint64_t(gas)) return fail(ExecStatus::OutOfGas);
    callGas = int64_t(reqGas.w[0]);
  }
  gas -= callGas;
  // Added after the subtraction from gas, so the caller does not pay for it here; what the callee
  // leaves of it comes back in gasLeft.
  if (!value.IsZero()) callGas += 2300;  // the stipend is free to the caller
  Message sub;
  sub.depth = f.msg.depth + 1;
  sub.gas = callGas;
  sub.codeAddress = to;
  sub.input = BytesView(f.mem.data() + inOff, inSize);
  sub.isStatic = f.msg.isStatic;
  switch (op) {
    case CALL:
      sub.kind = CallKind::Call;
      sub.sender = f.msg.recipient;
      sub.recipient = to;
      sub.value = value;
      break;
    case CALLCODE:
      sub.kind = CallKind::CallCode;
      sub.sender = f.msg.recipient;
      sub.recipient = f.msg.recipient;
      sub.value = value;
      break;
    // Sender and value are those of the current frame. The local value stays zero, so no transfer
    // surcharge or stipend applies.
    case DELEGATECALL:
      sub.kind = CallKind::DelegateCall;
      sub.sender = f.msg.sender;
      sub.recipient = f.msg.recipient;
      sub.value = f.msg.value;
      break;
    default:
      sub.kind = CallKind::StaticCall;
      sub.sender = f.msg.recipient;
      sub.recipient = to;
      sub.isStatic = true;
      break;
  }
  ExecResult r = f.host.Call(sub);
  gas += r.gasLeft;
  // Other failures leave the output area as it was. A short output overwrites just its own length:
  // 32 bytes into a 64-byte area keep the last 32.
  if (r.ok() || r.status == ExecStatus::Revert) {
    uint64_t n = std::min<uint64_t>(outSize, r.output.size());
    if (n) std::memcpy(f.mem.data() + outOff, r.output.data(), n);
  }
  sp[-in] = uint256(r.ok() ? 1 : 0);
  // Has to follow the memcpy, since the move gives the buffer away.
  f.returnData = std::move(r.output);
  return next(gas);
}

Step ret(Frame& f, uint256* sp, int64_t gas) {
  uint64_t o, s;
  if (!range(sp[-1], sp[-2], o, s) || !expand(f.mem, gas, o, s)) return fail(ExecStatus::OutOfGas);
  f.output.assign(f.mem.data() + o, f.mem.data() + o + s);
  return next(gas);
}

Step selfdestruct(Frame& f, uint256* sp, int64_t gas) {
  if (f.msg.isStatic) return fail(ExecStatus::WriteProtection);
  Address to = toAddress(sp[-1]);
  int64_t cost = 0;
  // Charges the full cold price, not kColdAccountExtra, and nothing for a warm beneficiary.
  if (f.fork >= Fork::Berlin && f.host.AccessAccount(to)) cost += 2600;
  if (f.fork >= Fork::EIP158) {
    // From EIP158 the surcharge applies only if there is a balance to move and the beneficiary is
    // empty.
    if (!f.host.GetBalance(f.msg.recipient).IsZero() && f.host.AccountEmpty(to)) cost += 25000;
  } else if (f.fork >= Fork::EIP150) {
    if (!f.host.AccountExists(to)) cost += 25000;
  }
  if (!charge(gas, cost)) return fail(ExecStatus::OutOfGas);
  // The answer keeps the refund to once per account, however often it destroys itself while
  // scheduled.
  bool had = f.host.Selfdestruct(f.msg.recipient, to);
  // EIP-3529 withdraws the refund.
  if (!had && f.fork < Fork::London) f.host.AddRefund(24000);
  return next(gas);
}

}  // namespace eth::vm::instr
