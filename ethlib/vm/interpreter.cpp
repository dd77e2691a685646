// The dispatch loop. Each instruction is one label reached by computed goto from a table of
// label addresses; before the jump, one unsigned comparison checks the stack height against the
// rule set's bounds for the instruction (an instruction the rule set lacks fails it) and its
// static gas is taken. The program counter, stack pointer and gas live in locals so that they
// stay in registers; instructions that can fail return the gas left instead of writing it back.

#include "ethlib/vm/interpreter.h"

#include "ethlib/vm/instructions.h"
#include "ethlib/vm/tracer.h"

namespace eth::vm {

namespace {
[[gnu::noinline, gnu::cold]] void traceStep(Tracer& t, Host& host, const Message& msg, uint64_t pc, uint8_t op, int64_t gas,
               const uint256* stack, const uint256* sp, const instr::Frame& f) {
  t.CaptureState(host, StepState{pc, op, gas, stack, size_t(sp - stack),
                                 BytesView(f.mem.data(), f.mem.size()), &msg});
}
}  // namespace

ExecResult Interpreter::Run(Host& host, Fork fork, const Message& msg, const CodeAnalysis& ca,
                            FrameBuffers& buffers, const std::atomic<bool>* cancel) {
  static void* const kLabels[256] = {
      &&op_STOP, &&op_ADD, &&op_MUL, &&op_SUB,
      &&op_DIV, &&op_SDIV, &&op_MOD, &&op_SMOD,
      &&op_ADDMOD, &&op_MULMOD, &&op_EXP, &&op_SIGNEXTEND,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_LT, &&op_GT, &&op_SLT, &&op_SGT,
      &&op_EQ, &&op_ISZERO, &&op_AND, &&op_OR,
      &&op_XOR, &&op_NOT, &&op_BYTE, &&op_SHL,
      &&op_SHR, &&op_SAR, &&op_undefined, &&op_undefined,
      &&op_KECCAK256, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_ADDRESS, &&op_BALANCE, &&op_ORIGIN, &&op_CALLER,
      &&op_CALLVALUE, &&op_CALLDATALOAD, &&op_CALLDATASIZE, &&op_CALLDATACOPY,
      &&op_CODESIZE, &&op_CODECOPY, &&op_GASPRICE, &&op_EXTCODESIZE,
      &&op_EXTCODECOPY, &&op_RETURNDATASIZE, &&op_RETURNDATACOPY, &&op_EXTCODEHASH,
      &&op_BLOCKHASH, &&op_COINBASE, &&op_TIMESTAMP, &&op_NUMBER,
      &&op_DIFFICULTY, &&op_GASLIMIT, &&op_CHAINID, &&op_SELFBALANCE,
      &&op_BASEFEE, &&op_BLOBHASH, &&op_BLOBBASEFEE, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_POP, &&op_MLOAD, &&op_MSTORE, &&op_MSTORE8,
      &&op_SLOAD, &&op_SSTORE, &&op_JUMP, &&op_JUMPI,
      &&op_PC, &&op_MSIZE, &&op_GAS, &&op_JUMPDEST,
      &&op_TLOAD, &&op_TSTORE, &&op_MCOPY, &&op_PUSH0,
      &&op_PUSH1, &&op_PUSH2, &&op_PUSH3, &&op_PUSH4,
      &&op_PUSH5, &&op_PUSH6, &&op_PUSH7, &&op_PUSH8,
      &&op_PUSH9, &&op_PUSH10, &&op_PUSH11, &&op_PUSH12,
      &&op_PUSH13, &&op_PUSH14, &&op_PUSH15, &&op_PUSH16,
      &&op_PUSH17, &&op_PUSH18, &&op_PUSH19, &&op_PUSH20,
      &&op_PUSH21, &&op_PUSH22, &&op_PUSH23, &&op_PUSH24,
      &&op_PUSH25, &&op_PUSH26, &&op_PUSH27, &&op_PUSH28,
      &&op_PUSH29, &&op_PUSH30, &&op_PUSH31, &&op_PUSH32,
      &&op_DUP1, &&op_DUP2, &&op_DUP3, &&op_DUP4,
      &&op_DUP5, &&op_DUP6, &&op_DUP7, &&op_DUP8,
      &&op_DUP9, &&op_DUP10, &&op_DUP11, &&op_DUP12,
      &&op_DUP13, &&op_DUP14, &&op_DUP15, &&op_DUP16,
      &&op_SWAP1, &&op_SWAP2, &&op_SWAP3, &&op_SWAP4,
      &&op_SWAP5, &&op_SWAP6, &&op_SWAP7, &&op_SWAP8,
      &&op_SWAP9, &&op_SWAP10, &&op_SWAP11, &&op_SWAP12,
      &&op_SWAP13, &&op_SWAP14, &&op_SWAP15, &&op_SWAP16,
      &&op_LOG0, &&op_LOG1, &&op_LOG2, &&op_LOG3,
      &&op_LOG4, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_undefined, &&op_undefined,
      &&op_CREATE, &&op_CALL, &&op_CALLCODE, &&op_RETURN,
      &&op_DELEGATECALL, &&op_CREATE2, &&op_undefined, &&op_undefined,
      &&op_undefined, &&op_undefined, &&op_STATICCALL, &&op_undefined,
      &&op_undefined, &&op_REVERT, &&op_undefined, &&op_SELFDESTRUCT};

  const OpTable& tbl = OpTableFor(fork);
  const uint8_t* const code = ca.code();
  uint256* const stack = buffers.stack.get();
  instr::Frame f{host, msg, ca, fork, Memory(buffers), {}, {}};
  const uint8_t* ip = code;
  uint256* sp = stack;
  int64_t gas = msg.gas;
  ExecStatus status = ExecStatus::Success;
  const OpEntry* entry = nullptr;
  // Tracing costs an untraced run one well-predicted test per instruction.
  Tracer* const tracer = ActiveTracer();

#define FAIL(s)   \
  do {            \
    status = (s); \
    goto fail;    \
  } while (0)
#define STEP(call)                                          \
  do {                                                      \
    instr::Step step_ = call;                               \
    if (step_.status != ExecStatus::Success) FAIL(step_.status); \
    gas = step_.gas;                                        \
  } while (0)
#define JUMP_TO(d)                                                                    \
  do {                                                                                \
    if (!(d).FitsUint64() || !ca.IsJumpDest((d).w[0])) FAIL(ExecStatus::BadJumpDestination); \
    ip = code + (d).w[0];                                                             \
  } while (0)
#define POLL_CANCEL()                                                          \
  do {                                                                         \
    if (cancel && cancel->load(std::memory_order_relaxed)) FAIL(ExecStatus::Cancelled); \
  } while (0)
#define DISPATCH()                                                               \
  do {                                                                           \
    if (tracer) [[unlikely]] traceStep(*tracer, host, msg, ip - code, *ip, gas, stack, sp, f); \
    entry = &tbl[*ip];                                                           \
    if (size_t(sp - stack) - entry->stackMin > entry->stackSpan) goto stackFault; \
    gas -= entry->gas;                                                           \
    if (gas < 0) FAIL(ExecStatus::OutOfGas);                                     \
    goto* kLabels[*ip];                                                          \
  } while (0)

  POLL_CANCEL();
  DISPATCH();

op_STOP:
  goto halt;
op_ADD:
  instr::add(sp);
  --sp;
  ++ip;
  DISPATCH();
op_MUL:
  instr::mul(sp);
  --sp;
  ++ip;
  DISPATCH();
op_SUB:
  instr::sub(sp);
  --sp;
  ++ip;
  DISPATCH();
op_DIV:
  instr::div(sp);
  --sp;
  ++ip;
  DISPATCH();
op_SDIV:
  instr::sdiv(sp);
  --sp;
  ++ip;
  DISPATCH();
op_MOD:
  instr::mod(sp);
  --sp;
  ++ip;
  DISPATCH();
op_SMOD:
  instr::smod(sp);
  --sp;
  ++ip;
  DISPATCH();
op_ADDMOD:
  instr::addmod(sp);
  sp -= 2;
  ++ip;
  DISPATCH();
op_MULMOD:
  instr::mulmod(sp);
  sp -= 2;
  ++ip;
  DISPATCH();
op_EXP:
  STEP(instr::exp(f, sp, gas));
  --sp;
  ++ip;
  DISPATCH();
op_SIGNEXTEND:
  instr::signextend(sp);
  --sp;
  ++ip;
  DISPATCH();
op_LT:
  instr::lt(sp);
  --sp;
  ++ip;
  DISPATCH();
op_GT:
  instr::gt(sp);
  --sp;
  ++ip;
  DISPATCH();
op_SLT:
  instr::slt(sp);
  --sp;
  ++ip;
  DISPATCH();
op_SGT:
  instr::sgt(sp);
  --sp;
  ++ip;
  DISPATCH();
op_EQ:
  instr::eq(sp);
  --sp;
  ++ip;
  DISPATCH();
op_ISZERO:
  instr::iszero(sp);
  ++ip;
  DISPATCH();
op_AND:
  instr::and_(sp);
  --sp;
  ++ip;
  DISPATCH();
op_OR:
  instr::or_(sp);
  --sp;
  ++ip;
  DISPATCH();
op_XOR:
  instr::xor_(sp);
  --sp;
  ++ip;
  DISPATCH();
op_NOT:
  instr::not_(sp);
  ++ip;
  DISPATCH();
op_BYTE:
  instr::byte(sp);
  --sp;
  ++ip;
  DISPATCH();
op_SHL:
  instr::shl(sp);
  --sp;
  ++ip;
  DISPATCH();
op_SHR:
  instr::shr(sp);
  --sp;
  ++ip;
  DISPATCH();
op_SAR:
  instr::sar(sp);
  --sp;
  ++ip;
  DISPATCH();
op_KECCAK256:
  STEP(instr::keccak256(f, sp, gas));
  --sp;
  ++ip;
  DISPATCH();
op_ADDRESS:
  instr::address(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_BALANCE:
  STEP(instr::balance(f, sp, gas));
  ++ip;
  DISPATCH();
op_ORIGIN:
  instr::origin(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_CALLER:
  instr::caller(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_CALLVALUE:
  instr::callvalue(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_CALLDATALOAD:
  instr::calldataload(f, sp);
  ++ip;
  DISPATCH();
op_CALLDATASIZE:
  instr::calldatasize(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_CALLDATACOPY:
  STEP(instr::copy(f, sp, gas, CALLDATACOPY));
  sp -= 3;
  ++ip;
  DISPATCH();
op_CODESIZE:
  instr::codesize(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_CODECOPY:
  STEP(instr::copy(f, sp, gas, CODECOPY));
  sp -= 3;
  ++ip;
  DISPATCH();
op_GASPRICE:
  instr::gasprice(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_EXTCODESIZE:
  STEP(instr::extcodesize(f, sp, gas));
  ++ip;
  DISPATCH();
op_EXTCODECOPY:
  STEP(instr::extcodecopy(f, sp, gas));
  sp -= 4;
  ++ip;
  DISPATCH();
op_RETURNDATASIZE:
  instr::returndatasize(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_RETURNDATACOPY:
  STEP(instr::copy(f, sp, gas, RETURNDATACOPY));
  sp -= 3;
  ++ip;
  DISPATCH();
op_EXTCODEHASH:
  STEP(instr::extcodehash(f, sp, gas));
  ++ip;
  DISPATCH();
op_BLOCKHASH:
  instr::blockhash(f, sp);
  ++ip;
  DISPATCH();
op_COINBASE:
  instr::coinbase(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_TIMESTAMP:
  instr::timestamp(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_NUMBER:
  instr::number(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DIFFICULTY:
  instr::difficulty(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_GASLIMIT:
  instr::gaslimit(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_CHAINID:
  instr::chainid(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_SELFBALANCE:
  instr::selfbalance(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_BASEFEE:
  instr::basefee(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_BLOBHASH:
  instr::blobhash(f, sp);
  ++ip;
  DISPATCH();
op_BLOBBASEFEE:
  instr::blobbasefee(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_POP:
  --sp;
  ++ip;
  DISPATCH();
op_MLOAD:
  STEP(instr::mload(f, sp, gas));
  ++ip;
  DISPATCH();
op_MSTORE:
  STEP(instr::mstore(f, sp, gas));
  sp -= 2;
  ++ip;
  DISPATCH();
op_MSTORE8:
  STEP(instr::mstore8(f, sp, gas));
  sp -= 2;
  ++ip;
  DISPATCH();
op_SLOAD:
  STEP(instr::sload(f, sp, gas));
  ++ip;
  DISPATCH();
op_SSTORE:
  STEP(instr::sstore(f, sp, gas));
  sp -= 2;
  ++ip;
  DISPATCH();
op_JUMP:
  JUMP_TO(sp[-1]);
  --sp;
  POLL_CANCEL();
  DISPATCH();
op_JUMPI:
  if (!sp[-2].IsZero()) {
    JUMP_TO(sp[-1]);
    POLL_CANCEL();
  } else {
    ++ip;
  }
  sp -= 2;
  DISPATCH();
op_PC:
  *sp++ = uint256(uint64_t(ip - code));
  ++ip;
  DISPATCH();
op_MSIZE:
  instr::msize(f, sp);
  ++sp;
  ++ip;
  DISPATCH();
op_GAS:
  *sp++ = uint256(uint64_t(gas));
  ++ip;
  DISPATCH();
op_JUMPDEST:
  ++ip;
  DISPATCH();
op_TLOAD:
  STEP(instr::tload(f, sp, gas));
  ++ip;
  DISPATCH();
op_TSTORE:
  STEP(instr::tstore(f, sp, gas));
  sp -= 2;
  ++ip;
  DISPATCH();
op_MCOPY:
  STEP(instr::mcopy(f, sp, gas));
  sp -= 3;
  ++ip;
  DISPATCH();
op_PUSH0:
  *sp++ = uint256();
  ++ip;
  DISPATCH();
op_PUSH1:
  *sp++ = instr::loadPush<1>(ip + 1);
  ip += 2;
  DISPATCH();
op_PUSH2:
  *sp++ = instr::loadPush<2>(ip + 1);
  ip += 3;
  DISPATCH();
op_PUSH3:
  *sp++ = instr::loadPush<3>(ip + 1);
  ip += 4;
  DISPATCH();
op_PUSH4:
  *sp++ = instr::loadPush<4>(ip + 1);
  ip += 5;
  DISPATCH();
op_PUSH5:
  *sp++ = instr::loadPush<5>(ip + 1);
  ip += 6;
  DISPATCH();
op_PUSH6:
  *sp++ = instr::loadPush<6>(ip + 1);
  ip += 7;
  DISPATCH();
op_PUSH7:
  *sp++ = instr::loadPush<7>(ip + 1);
  ip += 8;
  DISPATCH();
op_PUSH8:
  *sp++ = instr::loadPush<8>(ip + 1);
  ip += 9;
  DISPATCH();
op_PUSH9:
  *sp++ = instr::loadPush<9>(ip + 1);
  ip += 10;
  DISPATCH();
op_PUSH10:
  *sp++ = instr::loadPush<10>(ip + 1);
  ip += 11;
  DISPATCH();
op_PUSH11:
  *sp++ = instr::loadPush<11>(ip + 1);
  ip += 12;
  DISPATCH();
op_PUSH12:
  *sp++ = instr::loadPush<12>(ip + 1);
  ip += 13;
  DISPATCH();
op_PUSH13:
  *sp++ = instr::loadPush<13>(ip + 1);
  ip += 14;
  DISPATCH();
op_PUSH14:
  *sp++ = instr::loadPush<14>(ip + 1);
  ip += 15;
  DISPATCH();
op_PUSH15:
  *sp++ = instr::loadPush<15>(ip + 1);
  ip += 16;
  DISPATCH();
op_PUSH16:
  *sp++ = instr::loadPush<16>(ip + 1);
  ip += 17;
  DISPATCH();
op_PUSH17:
  *sp++ = instr::loadPush<17>(ip + 1);
  ip += 18;
  DISPATCH();
op_PUSH18:
  *sp++ = instr::loadPush<18>(ip + 1);
  ip += 19;
  DISPATCH();
op_PUSH19:
  *sp++ = instr::loadPush<19>(ip + 1);
  ip += 20;
  DISPATCH();
op_PUSH20:
  *sp++ = instr::loadPush<20>(ip + 1);
  ip += 21;
  DISPATCH();
op_PUSH21:
  *sp++ = instr::loadPush<21>(ip + 1);
  ip += 22;
  DISPATCH();
op_PUSH22:
  *sp++ = instr::loadPush<22>(ip + 1);
  ip += 23;
  DISPATCH();
op_PUSH23:
  *sp++ = instr::loadPush<23>(ip + 1);
  ip += 24;
  DISPATCH();
op_PUSH24:
  *sp++ = instr::loadPush<24>(ip + 1);
  ip += 25;
  DISPATCH();
op_PUSH25:
  *sp++ = instr::loadPush<25>(ip + 1);
  ip += 26;
  DISPATCH();
op_PUSH26:
  *sp++ = instr::loadPush<26>(ip + 1);
  ip += 27;
  DISPATCH();
op_PUSH27:
  *sp++ = instr::loadPush<27>(ip + 1);
  ip += 28;
  DISPATCH();
op_PUSH28:
  *sp++ = instr::loadPush<28>(ip + 1);
  ip += 29;
  DISPATCH();
op_PUSH29:
  *sp++ = instr::loadPush<29>(ip + 1);
  ip += 30;
  DISPATCH();
op_PUSH30:
  *sp++ = instr::loadPush<30>(ip + 1);
  ip += 31;
  DISPATCH();
op_PUSH31:
  *sp++ = instr::loadPush<31>(ip + 1);
  ip += 32;
  DISPATCH();
op_PUSH32:
  *sp++ = instr::loadPush<32>(ip + 1);
  ip += 33;
  DISPATCH();
op_DUP1:
  instr::dup<1>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP2:
  instr::dup<2>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP3:
  instr::dup<3>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP4:
  instr::dup<4>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP5:
  instr::dup<5>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP6:
  instr::dup<6>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP7:
  instr::dup<7>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP8:
  instr::dup<8>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP9:
  instr::dup<9>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP10:
  instr::dup<10>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP11:
  instr::dup<11>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP12:
  instr::dup<12>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP13:
  instr::dup<13>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP14:
  instr::dup<14>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP15:
  instr::dup<15>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_DUP16:
  instr::dup<16>(sp);
  ++sp;
  ++ip;
  DISPATCH();
op_SWAP1:
  instr::swap<1>(sp);
  ++ip;
  DISPATCH();
op_SWAP2:
  instr::swap<2>(sp);
  ++ip;
  DISPATCH();
op_SWAP3:
  instr::swap<3>(sp);
  ++ip;
  DISPATCH();
op_SWAP4:
  instr::swap<4>(sp);
  ++ip;
  DISPATCH();
op_SWAP5:
  instr::swap<5>(sp);
  ++ip;
  DISPATCH();
op_SWAP6:
  instr::swap<6>(sp);
  ++ip;
  DISPATCH();
op_SWAP7:
  instr::swap<7>(sp);
  ++ip;
  DISPATCH();
op_SWAP8:
  instr::swap<8>(sp);
  ++ip;
  DISPATCH();
op_SWAP9:
  instr::swap<9>(sp);
  ++ip;
  DISPATCH();
op_SWAP10:
  instr::swap<10>(sp);
  ++ip;
  DISPATCH();
op_SWAP11:
  instr::swap<11>(sp);
  ++ip;
  DISPATCH();
op_SWAP12:
  instr::swap<12>(sp);
  ++ip;
  DISPATCH();
op_SWAP13:
  instr::swap<13>(sp);
  ++ip;
  DISPATCH();
op_SWAP14:
  instr::swap<14>(sp);
  ++ip;
  DISPATCH();
op_SWAP15:
  instr::swap<15>(sp);
  ++ip;
  DISPATCH();
op_SWAP16:
  instr::swap<16>(sp);
  ++ip;
  DISPATCH();
op_LOG0:
  STEP(instr::log(f, sp, gas, 0));
  sp -= 2;
  ++ip;
  DISPATCH();
op_LOG1:
  STEP(instr::log(f, sp, gas, 1));
  sp -= 3;
  ++ip;
  DISPATCH();
op_LOG2:
  STEP(instr::log(f, sp, gas, 2));
  sp -= 4;
  ++ip;
  DISPATCH();
op_LOG3:
  STEP(instr::log(f, sp, gas, 3));
  sp -= 5;
  ++ip;
  DISPATCH();
op_LOG4:
  STEP(instr::log(f, sp, gas, 4));
  sp -= 6;
  ++ip;
  DISPATCH();
op_CREATE:
  STEP(instr::create(f, sp, gas, CREATE));
  sp -= 2;
  ++ip;
  DISPATCH();
op_CALL:
  STEP(instr::call(f, sp, gas, CALL));
  sp -= 6;
  ++ip;
  DISPATCH();
op_CALLCODE:
  STEP(instr::call(f, sp, gas, CALLCODE));
  sp -= 6;
  ++ip;
  DISPATCH();
op_RETURN:
  STEP(instr::ret(f, sp, gas));
  goto halt;
op_DELEGATECALL:
  STEP(instr::call(f, sp, gas, DELEGATECALL));
  sp -= 5;
  ++ip;
  DISPATCH();
op_CREATE2:
  STEP(instr::create(f, sp, gas, CREATE2));
  sp -= 3;
  ++ip;
  DISPATCH();
op_STATICCALL:
  STEP(instr::call(f, sp, gas, STATICCALL));
  sp -= 5;
  ++ip;
  DISPATCH();
op_REVERT:
  STEP(instr::ret(f, sp, gas));
  status = ExecStatus::Revert;
  goto halt;
op_SELFDESTRUCT:
  STEP(instr::selfdestruct(f, sp, gas));
  goto halt;

op_undefined:
  FAIL(ExecStatus::InvalidInstruction);

stackFault:
  if (!entry->defined) FAIL(ExecStatus::InvalidInstruction);
  FAIL(size_t(sp - stack) < entry->stackMin ? ExecStatus::StackUnderflow : ExecStatus::StackOverflow);

#undef DISPATCH
#undef POLL_CANCEL
#undef JUMP_TO
#undef STEP
#undef FAIL

halt : {
  ExecResult res;
  res.status = status;
  res.gasLeft = gas;
  res.output = std::move(f.output);
  return res;
}
fail : {
  ExecResult res;
  res.status = status;
  res.gasLeft = 0;
  return res;
}
}

}  // namespace eth::vm
