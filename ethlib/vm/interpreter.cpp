#include "ethlib/vm/interpreter.h"

#include <algorithm>
#include <cstring>

#include "ethlib/crypto/keccak.h"
#include "ethlib/vm/opcodes.h"
#include "ethlib/vm/tracer.h"

namespace eth::vm {

namespace {

// Offsets and sizes beyond this can never be paid for; refusing them early keeps the arithmetic
// in 64 bits.
constexpr uint64_t kMaxMemory = uint64_t(1) << 36;

inline uint64_t memoryCost(uint64_t words) { return 3 * words + words * words / 512; }
inline uint64_t toWords(uint64_t bytes) { return (bytes + 31) / 32; }

struct Memory {
  Bytes data;
  // Grows memory to cover [off, off+size) and charges for it; false when gas runs out.
  bool expand(int64_t& gas, uint64_t off, uint64_t size) {
    if (size == 0) return true;
    uint64_t end = off + size;
    if (end <= data.size()) return true;
    uint64_t oldWords = data.size() / 32, newWords = toWords(end);
    uint64_t cost = memoryCost(newWords) - memoryCost(oldWords);
    if (cost > uint64_t(gas)) return false;
    gas -= int64_t(cost);
    data.resize(newWords * 32);
    return true;
  }
};

// A memory range given by two words; invalid when it cannot fit in memory at all.
inline bool range(const uint256& off, const uint256& size, uint64_t& o, uint64_t& s) {
  if (size.IsZero()) {
    o = 0;
    s = 0;
    return true;
  }
  if (!off.FitsUint64() || !size.FitsUint64() || off.w[0] > kMaxMemory || size.w[0] > kMaxMemory)
    return false;
  o = off.w[0];
  s = size.w[0];
  return true;
}

inline uint256 loadPush(const uint8_t* p, unsigned n) {
  uint256 v;
  // Bytes p[0..n) big-endian: the last byte is the least significant.
  for (unsigned i = 0; i < n; ++i) {
    unsigned pos = n - 1 - i;  // byte significance
    v.w[pos / 8] |= uint64_t(p[i]) << (8 * (pos % 8));
  }
  return v;
}

inline uint256 fromAddress(const Address& a) { return uint256::FromBigEndian(a.data(), 20); }
inline Address toAddress(const uint256& v) {
  auto b = v.ToBigEndian();
  return Address::FromView(BytesView(b.data() + 12, 20));
}
inline uint256 fromHash(const Hash& h) { return uint256::FromBigEndian(h.data(), 32); }

// Copies src[off, off+size) to dst, reading zeros beyond the end of src.
inline void copyPadded(uint8_t* dst, BytesView src, const uint256& off, uint64_t size) {
  uint64_t start = off.FitsUint64() ? std::min<uint64_t>(off.w[0], src.size()) : src.size();
  uint64_t n = std::min<uint64_t>(size, src.size() - start);
  if (n) std::memcpy(dst, src.data() + start, n);
  if (size > n) std::memset(dst + n, 0, size - n);
}

}  // namespace

ExecResult Interpreter::Run(EVM& evm, const Message& msg, const CodeAnalysis& ca, uint256* stack) {
  const Fork fork = evm.fork_;
  const OpTable& tbl = OpTableFor(fork);
  const uint8_t* code = ca.padded.data();
  state::StateDB& st = evm.state_;
  uint256* sp = stack;  // one past the top
  int64_t gas = msg.gas;
  uint64_t pc = 0;
  Memory mem;
  Bytes returnData;
  ExecResult res;
  Tracer* const tracer = ActiveTracer();

#define FAIL(s)             \
  do {                      \
    res.status = (s);       \
    goto done;              \
  } while (0)
#define USE_GAS(n)                                  \
  do {                                              \
    uint64_t cost_ = (n);                           \
    if (cost_ > uint64_t(gas)) FAIL(ExecStatus::OutOfGas); \
    gas -= int64_t(cost_);                          \
  } while (0)
#define MEM(off, size)                                          \
  do {                                                          \
    if (!mem.expand(gas, off, size)) FAIL(ExecStatus::OutOfGas); \
  } while (0)
#define RANGE(offw, sizew, o, s)                                \
  uint64_t o, s;                                                \
  if (!range(offw, sizew, o, s)) FAIL(ExecStatus::OutOfGas);

  for (;;) {
    const uint8_t op = code[pc];
    if (tracer) [[unlikely]] {
      tracer->CaptureState(evm, StepState{pc, op, gas, stack, size_t(sp - stack), mem.data, &msg});
    }
    const OpEntry& e = tbl[op];
    if (!e.defined) FAIL(ExecStatus::InvalidInstruction);
    if (sp - stack < e.stackIn) FAIL(ExecStatus::StackUnderflow);
    if (sp - stack + e.stackGrowth > int(kStackLimit)) FAIL(ExecStatus::StackOverflow);
    gas -= e.gas;
    if (gas < 0) FAIL(ExecStatus::OutOfGas);

    switch (op) {
      case STOP: goto done;
      case ADD: sp[-2] = sp[-1] + sp[-2]; --sp; break;
      case MUL: sp[-2] = sp[-1] * sp[-2]; --sp; break;
      case SUB: sp[-2] = sp[-1] - sp[-2]; --sp; break;
      case DIV: sp[-2] = sp[-1] / sp[-2]; --sp; break;
      case SDIV: sp[-2] = SDiv(sp[-1], sp[-2]); --sp; break;
      case MOD: sp[-2] = sp[-1] % sp[-2]; --sp; break;
      case SMOD: sp[-2] = SMod(sp[-1], sp[-2]); --sp; break;
      case ADDMOD: sp[-3] = AddMod(sp[-1], sp[-2], sp[-3]); sp -= 2; break;
      case MULMOD: sp[-3] = MulMod(sp[-1], sp[-2], sp[-3]); sp -= 2; break;
      case EXP: {
        unsigned bytes = sp[-2].ByteLen();
        USE_GAS(uint64_t(bytes) * (fork >= Fork::EIP158 ? 50 : 10));
        sp[-2] = Exp(sp[-1], sp[-2]);
        --sp;
        break;
      }
      case SIGNEXTEND: sp[-2] = SignExtend(sp[-1], sp[-2]); --sp; break;
      case LT: sp[-2] = uint256(sp[-1] < sp[-2]); --sp; break;
      case GT: sp[-2] = uint256(sp[-1] > sp[-2]); --sp; break;
      case SLT: sp[-2] = uint256(SLt(sp[-1], sp[-2])); --sp; break;
      case SGT: sp[-2] = uint256(SGt(sp[-1], sp[-2])); --sp; break;
      case EQ: sp[-2] = uint256(sp[-1] == sp[-2]); --sp; break;
      case ISZERO: sp[-1] = uint256(sp[-1].IsZero()); break;
      case AND: sp[-2] = sp[-1] & sp[-2]; --sp; break;
      case OR: sp[-2] = sp[-1] | sp[-2]; --sp; break;
      case XOR: sp[-2] = sp[-1] ^ sp[-2]; --sp; break;
      case NOT: sp[-1] = ~sp[-1]; break;
      case BYTE: sp[-2] = Byte(sp[-1], sp[-2]); --sp; break;
      case SHL: sp[-2] = Shl(sp[-1], sp[-2]); --sp; break;
      case SHR: sp[-2] = Shr(sp[-1], sp[-2]); --sp; break;
      case SAR: sp[-2] = Sar(sp[-1], sp[-2]); --sp; break;
      case KECCAK256: {
        RANGE(sp[-1], sp[-2], o, s);
        USE_GAS(6 * toWords(s));
        MEM(o, s);
        BytesView in(mem.data.data() + o, s);
        Hash h = Keccak256(in);
        if (evm.config_.recordPreimages) st.AddPreimage(h, in);
        sp[-2] = fromHash(h);
        --sp;
        break;
      }
      case ADDRESS: *sp++ = fromAddress(msg.recipient); break;
      case BALANCE: sp[-1] = st.GetBalance(toAddress(sp[-1])); break;
      case ORIGIN: *sp++ = fromAddress(evm.tx_.origin); break;
      case CALLER: *sp++ = fromAddress(msg.sender); break;
      case CALLVALUE: *sp++ = msg.value; break;
      case CALLDATALOAD: {
        uint8_t buf[32];
        copyPadded(buf, msg.input, sp[-1], 32);
        sp[-1] = uint256::FromBigEndian(buf, 32);
        break;
      }
      case CALLDATASIZE: *sp++ = uint256(msg.input.size()); break;
      case CALLDATACOPY:
      case CODECOPY:
      case RETURNDATACOPY: {
        RANGE(sp[-1], sp[-3], o, s);
        BytesView src = op == CALLDATACOPY ? msg.input
                        : op == CODECOPY   ? BytesView(code, ca.size)
                                           : BytesView(returnData);
        if (op == RETURNDATACOPY) {
          const uint256& from = sp[-2];
          uint256 end;
          if (AddOverflow(from, sp[-3], end) || end > uint256(returnData.size()))
            FAIL(ExecStatus::ReturnDataOutOfBounds);
        }
        USE_GAS(3 * toWords(s));
        MEM(o, s);
        if (s) copyPadded(mem.data.data() + o, src, sp[-2], s);
        sp -= 3;
        break;
      }
      case CODESIZE: *sp++ = uint256(ca.size); break;
      case GASPRICE: *sp++ = evm.tx_.gasPrice; break;
      case EXTCODESIZE: sp[-1] = uint256(st.GetCodeSize(toAddress(sp[-1]))); break;
      case EXTCODECOPY: {
        Address a = toAddress(sp[-1]);
        RANGE(sp[-2], sp[-4], o, s);
        USE_GAS(3 * toWords(s));
        MEM(o, s);
        if (s) {
          auto c = st.GetCode(a);
          copyPadded(mem.data.data() + o, *c, sp[-3], s);
        }
        sp -= 4;
        break;
      }
      case RETURNDATASIZE: *sp++ = uint256(returnData.size()); break;
      case EXTCODEHASH: {
        Address a = toAddress(sp[-1]);
        sp[-1] = st.Empty(a) ? uint256() : fromHash(st.GetCodeHash(a));
        break;
      }
      case BLOCKHASH: {
        const uint256& n = sp[-1];
        uint64_t cur = evm.block_.number;
        uint256 h;
        if (n.FitsUint64() && n.w[0] < cur && cur - n.w[0] <= 256 && evm.block_.getHash)
          h = fromHash(evm.block_.getHash(n.w[0]));
        sp[-1] = h;
        break;
      }
      case COINBASE: *sp++ = fromAddress(evm.block_.coinbase); break;
      case TIMESTAMP: *sp++ = uint256(evm.block_.time); break;
      case NUMBER: *sp++ = uint256(evm.block_.number); break;
      case DIFFICULTY: *sp++ = evm.block_.difficulty; break;
      case GASLIMIT: *sp++ = uint256(evm.block_.gasLimit); break;
      case POP: --sp; break;
      case MLOAD: {
        RANGE(sp[-1], uint256(32), o, s);
        MEM(o, s);
        sp[-1] = uint256::FromBigEndian(mem.data.data() + o, 32);
        break;
      }
      case MSTORE: {
        RANGE(sp[-1], uint256(32), o, s);
        MEM(o, s);
        sp[-2].ToBigEndian(mem.data.data() + o);
        sp -= 2;
        break;
      }
      case MSTORE8: {
        RANGE(sp[-1], uint256(1), o, s);
        MEM(o, s);
        mem.data[o] = uint8_t(sp[-2].w[0]);
        sp -= 2;
        break;
      }
      case SLOAD: sp[-1] = st.GetState(msg.recipient, sp[-1]); break;
      case SSTORE: {
        if (msg.isStatic) FAIL(ExecStatus::WriteProtection);
        const uint256& key = sp[-1];
        const uint256& val = sp[-2];
        uint256 current = st.GetState(msg.recipient, key);
        if (HasNetGasMetering(fork)) {
          // EIP-1283: charge by the slot's value at the start of the transaction.
          if (current == val) {
            USE_GAS(200);
          } else {
            uint256 original = st.GetCommittedState(msg.recipient, key);
            if (original == current) {
              if (original.IsZero()) {
                USE_GAS(20000);
              } else {
                USE_GAS(5000);
                if (val.IsZero()) st.AddRefund(15000);
              }
            } else {
              USE_GAS(200);
              if (!original.IsZero()) {
                if (current.IsZero())
                  st.SubRefund(15000);
                else if (val.IsZero())
                  st.AddRefund(15000);
              }
              if (original == val) st.AddRefund(original.IsZero() ? 19800 : 4800);
            }
          }
        } else if (current.IsZero() && !val.IsZero()) {
          USE_GAS(20000);
        } else if (!current.IsZero() && val.IsZero()) {
          USE_GAS(5000);
          st.AddRefund(15000);
        } else {
          USE_GAS(5000);
        }
        st.SetState(msg.recipient, key, val);
        sp -= 2;
        break;
      }
      case JUMP: {
        const uint256& d = sp[-1];
        if (!d.FitsUint64() || !ca.IsJumpDest(d.w[0])) FAIL(ExecStatus::BadJumpDestination);
        pc = d.w[0];
        --sp;
        continue;
      }
      case JUMPI: {
        if (!sp[-2].IsZero()) {
          const uint256& d = sp[-1];
          if (!d.FitsUint64() || !ca.IsJumpDest(d.w[0])) FAIL(ExecStatus::BadJumpDestination);
          pc = d.w[0];
          sp -= 2;
          continue;
        }
        sp -= 2;
        break;
      }
      case PC: *sp++ = uint256(pc); break;
      case MSIZE: *sp++ = uint256(mem.data.size()); break;
      case GAS: *sp++ = uint256(uint64_t(gas)); break;
      case JUMPDEST: break;
      case PUSH1: *sp++ = uint256(code[pc + 1]); pc += 2; continue;
      case LOG0:
      case LOG1:
      case LOG2:
      case LOG3:
      case LOG4: {
        if (msg.isStatic) FAIL(ExecStatus::WriteProtection);
        unsigned topics = op - LOG0;
        RANGE(sp[-1], sp[-2], o, s);
        USE_GAS(8 * s);
        MEM(o, s);
        Log log;
        log.address = msg.recipient;
        log.topics.resize(topics);
        for (unsigned i = 0; i < topics; ++i) {
          auto b = sp[-3 - int(i)].ToBigEndian();
          std::memcpy(log.topics[i].data(), b.data(), 32);
        }
        log.data.assign(mem.data.data() + o, mem.data.data() + o + s);
        st.AddLog(std::move(log));
        sp -= 2 + topics;
        break;
      }
      case CREATE:
      case CREATE2: {
        if (msg.isStatic) FAIL(ExecStatus::WriteProtection);
        const uint256 value = sp[-1];
        RANGE(sp[-2], sp[-3], o, s);
        uint256 salt;
        if (op == CREATE2) {
          salt = sp[-4];
          USE_GAS(6 * toWords(s));  // hashing the init code
        }
        MEM(o, s);
        sp -= op == CREATE2 ? 4 : 3;
        int64_t callGas = gas;
        if (fork >= Fork::EIP150) callGas -= callGas / 64;
        gas -= callGas;
        Message sub;
        sub.kind = op == CREATE2 ? CallKind::Create2 : CallKind::Create;
        sub.depth = msg.depth + 1;
        sub.gas = callGas;
        sub.sender = msg.recipient;
        sub.value = value;
        sub.input = BytesView(mem.data.data() + o, s);
        sub.salt = salt;
        ExecResult r = evm.Execute(sub);
        gas += r.gasLeft;
        *sp++ = r.ok() ? fromAddress(r.createAddress) : uint256();
        if (r.status == ExecStatus::Revert)
          returnData = std::move(r.output);
        else
          returnData.clear();
        break;
      }
      case CALL:
      case CALLCODE:
      case DELEGATECALL:
      case STATICCALL: {
        const bool hasValue = op == CALL || op == CALLCODE;
        const uint256 reqGas = sp[-1];
        const Address to = toAddress(sp[-2]);
        uint256 value;
        int i = 3;
        if (hasValue) value = sp[-i++];
        const uint256 inOffW = sp[-i], inSizeW = sp[-i - 1], outOffW = sp[-i - 2],
                      outSizeW = sp[-i - 3];
        sp -= hasValue ? 7 : 6;
        if (op == CALL && msg.isStatic && !value.IsZero()) FAIL(ExecStatus::WriteProtection);
        RANGE(inOffW, inSizeW, inOff, inSize);
        RANGE(outOffW, outSizeW, outOff, outSize);
        MEM(inOff, inSize);
        MEM(outOff, outSize);
        uint64_t extra = 0;
        if (!value.IsZero()) extra += 9000;
        if (op == CALL) {
          if (fork >= Fork::EIP158) {
            if (!value.IsZero() && st.Empty(to)) extra += 25000;
          } else if (!st.Exist(to)) {
            extra += 25000;
          }
        }
        USE_GAS(extra);
        int64_t callGas;
        if (fork >= Fork::EIP150) {
          int64_t cap = gas - gas / 64;
          callGas = reqGas.FitsUint64() && reqGas.w[0] < uint64_t(cap) ? int64_t(reqGas.w[0]) : cap;
        } else {
          if (!reqGas.FitsUint64() || reqGas.w[0] > uint64_t(gas)) FAIL(ExecStatus::OutOfGas);
          callGas = int64_t(reqGas.w[0]);
        }
        gas -= callGas;
        if (!value.IsZero()) callGas += 2300;  // the stipend is free to the caller
        Message sub;
        sub.depth = msg.depth + 1;
        sub.gas = callGas;
        sub.codeAddress = to;
        sub.input = BytesView(mem.data.data() + inOff, inSize);
        sub.isStatic = msg.isStatic;
        switch (op) {
          case CALL:
            sub.kind = CallKind::Call;
            sub.sender = msg.recipient;
            sub.recipient = to;
            sub.value = value;
            break;
          case CALLCODE:
            sub.kind = CallKind::CallCode;
            sub.sender = msg.recipient;
            sub.recipient = msg.recipient;
            sub.value = value;
            break;
          case DELEGATECALL:
            sub.kind = CallKind::DelegateCall;
            sub.sender = msg.sender;
            sub.recipient = msg.recipient;
            sub.value = msg.value;
            break;
          default:
            sub.kind = CallKind::StaticCall;
            sub.sender = msg.recipient;
            sub.recipient = to;
            sub.isStatic = true;
            break;
        }
        ExecResult r = evm.Execute(sub);
        gas += r.gasLeft;
        if (r.ok() || r.status == ExecStatus::Revert) {
          uint64_t n = std::min<uint64_t>(outSize, r.output.size());
          if (n) std::memcpy(mem.data.data() + outOff, r.output.data(), n);
        }
        *sp++ = uint256(r.ok() ? 1 : 0);
        returnData = std::move(r.output);
        break;
      }
      case RETURN:
      case REVERT: {
        RANGE(sp[-1], sp[-2], o, s);
        MEM(o, s);
        res.output.assign(mem.data.data() + o, mem.data.data() + o + s);
        if (op == REVERT) res.status = ExecStatus::Revert;
        goto done;
      }
      case SELFDESTRUCT: {
        if (msg.isStatic) FAIL(ExecStatus::WriteProtection);
        Address to = toAddress(sp[-1]);
        uint256 balance = st.GetBalance(msg.recipient);
        if (fork >= Fork::EIP158) {
          if (!balance.IsZero() && st.Empty(to)) USE_GAS(25000);
        } else if (fork >= Fork::EIP150) {
          if (!st.Exist(to)) USE_GAS(25000);
        }
        if (!st.HasSuicided(msg.recipient)) st.AddRefund(24000);
        st.AddBalance(to, balance);
        st.Suicide(msg.recipient);
        goto done;
      }
      default:
        if (op >= PUSH1 && op <= PUSH32) {
          unsigned n = op - PUSH1 + 1;
          *sp++ = loadPush(code + pc + 1, n);
          pc += n + 1;
          continue;
        }
        if (op >= DUP1 && op <= DUP16) {
          unsigned n = op - DUP1 + 1;
          *sp = sp[-int(n)];
          ++sp;
          break;
        }
        if (op >= SWAP1 && op <= SWAP16) {
          unsigned n = op - SWAP1 + 1;
          std::swap(sp[-1], sp[-1 - int(n)]);
          break;
        }
        FAIL(ExecStatus::InvalidInstruction);
    }
    ++pc;
  }
done:
#undef FAIL
#undef USE_GAS
#undef MEM
#undef RANGE
  if (res.status == ExecStatus::Success || res.status == ExecStatus::Revert)
    res.gasLeft = gas;
  else
    res.gasLeft = 0;
  if (res.status != ExecStatus::Success && res.status != ExecStatus::Revert) res.output.clear();
  return res;
}

}  // namespace eth::vm
