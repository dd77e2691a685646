#pragma once
// One function per instruction, for the interpreter's dispatch loop only. Static gas and stack
// bounds are checked by the loop from the rule set's table before a function runs; a function
// charges only the gas that depends on its operands. Functions that cannot fail work on the
// stack alone: sp points one past the top and the loop moves it by the table's stack growth
// afterwards, so results are written where the first operand was.

#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "ethlib/crypto/keccak.h"
#include "ethlib/vm/analysis.h"
#include "ethlib/vm/host.h"
#include "ethlib/vm/memory.h"
#include "ethlib/vm/opcodes.h"

namespace eth::vm {
class Tracer;
}

namespace eth::vm::instr {

// What the dispatch loop itself reads beyond its registers.
struct LoopState {
  const uint8_t* code;
  const BlockInfo* blocks;
  uint256* stack;
  const OpTable* table;
  Tracer* tracer;  // null unless tracing
  const std::atomic<bool>* cancel;
  void* const* disp;  // the dispatch table in use: unchecked or checked
};

// What a frame needs beyond its stack, program counter and gas (which the loop keeps in
// registers).
struct Frame {
  Host& host;
  const Message& msg;
  const CodeAnalysis& code;
  Fork fork;
  Memory mem;
  Bytes returnData;
  Bytes output;
  LoopState loop;
};

// The outcome of an instruction that can fail: Success to go on, with the gas left.
struct Step {
  ExecStatus status;
  int64_t gas;
};
inline Step next(int64_t gas) { return {ExecStatus::Success, gas}; }
inline Step fail(ExecStatus s) { return {s, 0}; }

// ---- Words ----

inline uint64_t load64be(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void store64be(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
inline uint256 loadWord(const uint8_t* p) {
  return {load64be(p + 24), load64be(p + 16), load64be(p + 8), load64be(p)};
}
inline void storeWord(uint8_t* p, const uint256& v) {
  store64be(p, v.w[3]);
  store64be(p + 8, v.w[2]);
  store64be(p + 16, v.w[1]);
  store64be(p + 24, v.w[0]);
}

// PUSHN: writes the N-byte immediate starting at p to *dst limb by limb, read as whole words
// ending at its last byte; the bytes before p that such a read covers (the code's front padding
// at worst) are masked off.
template <unsigned N>
inline void push(uint256* dst, const uint8_t* p) {
  const uint8_t* end = p + N;
  for (unsigned i = 0; i < 4; ++i) {
    const int valid = int(N) - 8 * int(i);
    uint64_t x = 0;
    if (valid > 0) {
      x = load64be(end - 8 * (i + 1));
      if (valid < 8) x &= (uint64_t(1) << (8 * valid)) - 1;
    }
    dst->w[i] = x;
  }
}

inline uint256 fromAddress(const Address& a) {
  return {load64be(a.data() + 12), load64be(a.data() + 4),
          uint64_t(a[0]) << 24 | uint64_t(a[1]) << 16 | uint64_t(a[2]) << 8 | a[3], 0};
}
inline Address toAddress(const uint256& v) {
  Address a;
  uint8_t b[32];
  storeWord(b, v);
  std::memcpy(a.data(), b + 12, 20);
  return a;
}
inline uint256 fromHash(const Hash& h) { return loadWord(h.data()); }

// A memory range given by two words: false when it can never be paid for.
inline bool range(const uint256& off, const uint256& size, uint64_t& o, uint64_t& s) {
  if (size.IsZero()) {
    o = s = 0;
    return true;
  }
  if (!off.FitsUint64() || !size.FitsUint64() || off.w[0] > kMaxMemoryEnd ||
      size.w[0] > kMaxMemoryEnd || off.w[0] + size.w[0] > kMaxMemoryEnd)
    return false;
  o = off.w[0];
  s = size.w[0];
  return true;
}

// A range of a fixed size (MLOAD, MSTORE, MSTORE8) at a word offset.
inline bool fixedRange(const uint256& off, uint64_t size, uint64_t& o) {
  if (!off.FitsUint64() || off.w[0] > kMaxMemoryEnd - size) return false;
  o = off.w[0];
  return true;
}

// Charges for and grows memory to cover [o, o+s) of a range that passed range(); false when
// gas runs out.
inline bool expand(Memory& mem, int64_t& gas, uint64_t o, uint64_t s) {
  if (s == 0 || o + s <= mem.size()) return true;
  uint64_t cost = MemoryExpansionCost(mem.size(), o + s);
  if (cost > uint64_t(gas)) return false;
  gas -= int64_t(cost);
  mem.Grow(ToWords(o + s) * 32);
  return true;
}

// Copies src[off, off+size) to dst, reading zeros beyond the end of src.
inline void copyPadded(uint8_t* dst, BytesView src, const uint256& off, uint64_t size) {
  uint64_t start = off.FitsUint64() ? std::min<uint64_t>(off.w[0], src.size()) : src.size();
  uint64_t n = std::min<uint64_t>(size, src.size() - start);
  if (n) std::memcpy(dst, src.data() + start, n);
  if (size > n) std::memset(dst + n, 0, size - n);
}

// EIP-2929: the surcharge of a first (cold) access beyond the warm price in the static gas.
inline constexpr int64_t kColdAccountExtra = 2600 - 100;
inline constexpr int64_t kColdSlotExtra = 2100 - 100;

inline int64_t accountAccess(Frame& f, const Address& a) {
  return f.fork >= Fork::Berlin && f.host.AccessAccount(a) ? kColdAccountExtra : 0;
}

// ---- Arithmetic, comparison, bits: the stack alone ----

// ADD and SUB as one carry chain written limb by limb into the result's slot: the generic
// operators build the word in a temporary that the compiler spills and copies.
#if defined(__x86_64__)
template <unsigned char (*Step)(unsigned char, unsigned long long, unsigned long long,
                                unsigned long long*)>
inline void carryChain(uint256* sp) {
  const uint64_t* a = sp[-1].w;
  uint64_t* b = sp[-2].w;
  unsigned long long r[4];
  unsigned char c = 0;
  for (int i = 0; i < 4; ++i) c = Step(c, a[i], b[i], &r[i]);
  for (int i = 0; i < 4; ++i) b[i] = r[i];
}
inline void add(uint256* sp) { carryChain<_addcarry_u64>(sp); }
inline void sub(uint256* sp) { carryChain<_subborrow_u64>(sp); }
#else
inline void add(uint256* sp) { sp[-2] = sp[-1] + sp[-2]; }
inline void sub(uint256* sp) { sp[-2] = sp[-1] - sp[-2]; }
#endif
inline void mul(uint256* sp) { sp[-2] = sp[-1] * sp[-2]; }
inline void div(uint256* sp) { sp[-2] = sp[-1] / sp[-2]; }
inline void sdiv(uint256* sp) { sp[-2] = SDiv(sp[-1], sp[-2]); }
inline void mod(uint256* sp) { sp[-2] = sp[-1] % sp[-2]; }
inline void smod(uint256* sp) { sp[-2] = SMod(sp[-1], sp[-2]); }
inline void addmod(uint256* sp) { sp[-3] = AddMod(sp[-1], sp[-2], sp[-3]); }
inline void mulmod(uint256* sp) { sp[-3] = MulMod(sp[-1], sp[-2], sp[-3]); }
inline void signextend(uint256* sp) { sp[-2] = SignExtend(sp[-1], sp[-2]); }
inline void lt(uint256* sp) { sp[-2] = uint256(sp[-1] < sp[-2]); }
inline void gt(uint256* sp) { sp[-2] = uint256(sp[-1] > sp[-2]); }
inline void slt(uint256* sp) { sp[-2] = uint256(SLt(sp[-1], sp[-2])); }
inline void sgt(uint256* sp) { sp[-2] = uint256(SGt(sp[-1], sp[-2])); }
inline void eq(uint256* sp) { sp[-2] = uint256(sp[-1] == sp[-2]); }
inline void iszero(uint256* sp) { sp[-1] = uint256(sp[-1].IsZero()); }
inline void and_(uint256* sp) { sp[-2] = sp[-1] & sp[-2]; }
inline void or_(uint256* sp) { sp[-2] = sp[-1] | sp[-2]; }
inline void xor_(uint256* sp) { sp[-2] = sp[-1] ^ sp[-2]; }
inline void not_(uint256* sp) { sp[-1] = ~sp[-1]; }
inline void byte(uint256* sp) { sp[-2] = Byte(sp[-1], sp[-2]); }
inline void shl(uint256* sp) { sp[-2] = Shl(sp[-1], sp[-2]); }
inline void shr(uint256* sp) { sp[-2] = Shr(sp[-1], sp[-2]); }
inline void sar(uint256* sp) { sp[-2] = Sar(sp[-1], sp[-2]); }

// DUP and SWAP move stack words limb by limb: the slots were mostly written by 64-bit stores,
// and a wider load across two of them cannot take its data from the store buffer and stalls.
template <unsigned N>
inline void dup(uint256* sp) {
  const uint64_t* s = sp[-int(N)].w;
  uint64_t* d = sp[0].w;
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  d[3] = s[3];
}
template <unsigned N>
inline void swap(uint256* sp) {
  uint64_t* a = sp[-1].w;
  uint64_t* b = sp[-1 - int(N)].w;
  for (int i = 0; i < 4; ++i) std::swap(a[i], b[i]);
}

inline Step exp(Frame& f, uint256* sp, int64_t gas) {
  uint64_t cost = uint64_t(sp[-2].ByteLen()) * (f.fork >= Fork::EIP158 ? 50 : 10);
  if (cost > uint64_t(gas)) return fail(ExecStatus::OutOfGas);
  sp[-2] = Exp(sp[-1], sp[-2]);
  return next(gas - int64_t(cost));
}

Step keccak256(Frame& f, uint256* sp, int64_t gas);

// ---- The frame and its context ----

inline void address(Frame& f, uint256* sp) { sp[0] = fromAddress(f.msg.recipient); }
inline void origin(Frame& f, uint256* sp) { sp[0] = fromAddress(f.host.Tx().origin); }
inline void caller(Frame& f, uint256* sp) { sp[0] = fromAddress(f.msg.sender); }
inline void callvalue(Frame& f, uint256* sp) { sp[0] = f.msg.value; }
inline void calldatasize(Frame& f, uint256* sp) { sp[0] = uint256(f.msg.input.size()); }
inline void codesize(Frame& f, uint256* sp) { sp[0] = uint256(f.code.size); }
inline void gasprice(Frame& f, uint256* sp) { sp[0] = f.host.Tx().gasPrice; }
inline void returndatasize(Frame& f, uint256* sp) { sp[0] = uint256(f.returnData.size()); }
inline void coinbase(Frame& f, uint256* sp) { sp[0] = fromAddress(f.host.Block().coinbase); }
inline void timestamp(Frame& f, uint256* sp) { sp[0] = uint256(f.host.Block().time); }
inline void number(Frame& f, uint256* sp) { sp[0] = uint256(f.host.Block().number); }
inline void difficulty(Frame& f, uint256* sp) {
  // From the merge on the same instruction reads PREVRANDAO (EIP-4399).
  sp[0] = f.fork >= Fork::Paris ? fromHash(f.host.Block().prevRandao) : f.host.Block().difficulty;
}
inline void gaslimit(Frame& f, uint256* sp) { sp[0] = uint256(f.host.Block().gasLimit); }
inline void chainid(Frame& f, uint256* sp) { sp[0] = f.host.Block().chainId; }
inline void selfbalance(Frame& f, uint256* sp) { sp[0] = f.host.GetBalance(f.msg.recipient); }
inline void basefee(Frame& f, uint256* sp) { sp[0] = f.host.Block().baseFee; }
inline void blobbasefee(Frame& f, uint256* sp) { sp[0] = f.host.Block().blobBaseFee; }
inline void msize(Frame& f, uint256* sp) { sp[0] = uint256(f.mem.size()); }

inline void calldataload(Frame& f, uint256* sp) {
  const uint256& off = sp[-1];
  BytesView in = f.msg.input;
  if (off.FitsUint64() && off.w[0] + 32 <= in.size() && off.w[0] < in.size()) {
    sp[-1] = loadWord(in.data() + off.w[0]);
    return;
  }
  uint8_t buf[32];
  copyPadded(buf, in, off, 32);
  sp[-1] = loadWord(buf);
}

inline void blockhash(Frame& f, uint256* sp) {
  const uint256& n = sp[-1];
  uint64_t cur = f.host.Block().number;
  uint256 h;
  if (n.FitsUint64() && n.w[0] < cur && cur - n.w[0] <= 256)
    h = fromHash(f.host.GetBlockHash(n.w[0]));
  sp[-1] = h;
}

inline void blobhash(Frame& f, uint256* sp) {
  const auto& hashes = f.host.Tx().blobHashes;
  const uint256& i = sp[-1];
  sp[-1] = i.FitsUint64() && i.w[0] < hashes.size() ? fromHash(hashes[i.w[0]]) : uint256();
}

Step balance(Frame& f, uint256* sp, int64_t gas);
Step extcodesize(Frame& f, uint256* sp, int64_t gas);
Step extcodehash(Frame& f, uint256* sp, int64_t gas);
Step extcodecopy(Frame& f, uint256* sp, int64_t gas);
// CALLDATACOPY, CODECOPY and RETURNDATACOPY.
Step copy(Frame& f, uint256* sp, int64_t gas, uint8_t op);
Step mcopy(Frame& f, uint256* sp, int64_t gas);

// ---- Memory ----

inline Step mload(Frame& f, uint256* sp, int64_t gas) {
  uint64_t o;
  if (!fixedRange(sp[-1], 32, o) || !expand(f.mem, gas, o, 32)) return fail(ExecStatus::OutOfGas);
  sp[-1] = loadWord(f.mem.data() + o);
  return next(gas);
}
inline Step mstore(Frame& f, uint256* sp, int64_t gas) {
  uint64_t o;
  if (!fixedRange(sp[-1], 32, o) || !expand(f.mem, gas, o, 32)) return fail(ExecStatus::OutOfGas);
  storeWord(f.mem.data() + o, sp[-2]);
  return next(gas);
}
inline Step mstore8(Frame& f, uint256* sp, int64_t gas) {
  uint64_t o;
  if (!fixedRange(sp[-1], 1, o) || !expand(f.mem, gas, o, 1)) return fail(ExecStatus::OutOfGas);
  f.mem.data()[o] = uint8_t(sp[-2].w[0]);
  return next(gas);
}

// ---- Storage ----

Step sload(Frame& f, uint256* sp, int64_t gas);
Step sstore(Frame& f, uint256* sp, int64_t gas);
Step tload(Frame& f, uint256* sp, int64_t gas);
Step tstore(Frame& f, uint256* sp, int64_t gas);

// ---- Logs, calls, creation, halting ----

Step log(Frame& f, uint256* sp, int64_t gas, unsigned topics);
Step create(Frame& f, uint256* sp, int64_t gas, uint8_t op);
Step call(Frame& f, uint256* sp, int64_t gas, uint8_t op);
// RETURN and REVERT: the output is left in f.output.
Step ret(Frame& f, uint256* sp, int64_t gas);
Step selfdestruct(Frame& f, uint256* sp, int64_t gas);

}  // namespace eth::vm::instr
