// The dispatch loop. Each instruction is one label reached by computed goto from a table of
// label addresses. Checks are made per block (see analysis.h): entering a block compares the
// stack height against the block's bounds and takes its static gas, and the instructions inside
// run unchecked. A block that fails that check, and every block while a tracer is installed,
// runs in checked mode instead: the dispatch table is swapped for one whose every entry leads to
// the per-instruction check against the rule set's table. The program counter, stack pointer
// and gas live in locals so that they stay in registers; instructions that can fail return the
// gas left instead of writing it back.

#include "ethlib/vm/interpreter.h"

#include "ethlib/vm/instructions.h"
#include "ethlib/vm/tracer.h"

namespace eth::vm {

namespace {
// Kept out of line so that building a StepState adds no code or register pressure to the untraced
// loop. Stack and memory are handed over as views of the running frame: later instructions
// overwrite the stack, and growing the memory may move it, so the views describe this one step.
[[gnu::noinline, gnu::cold]] void traceStep(Tracer& t, Host& host, const Message& msg, uint64_t pc,
                                            uint8_t op, int64_t gas, const uint256* stack,
                                            const uint256* sp, const instr::Frame& f) {
  // sp points one past the top item, so sp - stack is the number of items.
  t.CaptureState(host, StepState{pc, op, gas, stack, size_t(sp - stack),
                                 BytesView(f.mem.data(), f.mem.size()), &msg});
}
}  // namespace

// The current mode is simply which table f.loop.disp points to. Control leaves by halt, which
// keeps the gas and the output, or by fail, which returns neither. The stack buffer is not cleared
// on entry: sp starts at its base, and whatever an earlier frame left lies above it. The buffers
// must not belong to a frame that is still running, since this one writes over them.
ExecResult Interpreter::Run(Host& host, Fork fork, const Message& msg, const CodeAnalysis& ca,
                            FrameBuffers& buffers, const std::atomic<bool>* cancel) {
  // Indexed by opcode byte and the same for every rule set; whether the rule set has the
  // instruction is settled by the block check or the per-instruction check. Bytes with no
  // instruction, 0xfe among them, lead to op_undefined. The table's address also marks unchecked
  // mode: STEP_EXACT compares f.loop.disp with it.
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

  // Every entry leads to the per-instruction check: the dispatch table of checked mode.
#define C4 &&checked, &&checked, &&checked, &&checked
#define C16 C4, C4, C4, C4
#define C64 C16, C16, C16, C16
  // Four times 64 entries make 256, so an opcode byte cannot index past the end.
  static void* const kChecked[256] = {C64, C64, C64, C64};
#undef C64
#undef C16
#undef C4

  // What the loop reads rarely, and the dispatch table (read by a load that runs beside the
  // program counter's), live in f, in memory: only the program counter, stack pointer and gas
  // are left to compete for registers across the calls the instructions make. Tracing runs
  // every block checked, so that the tracer sees each instruction's gas.
  instr::Frame f{host,
                 msg,
                 ca,
                 fork,
                 Memory(buffers),
                 {},
                 {},
                 {ca.code(), ca.blocks.data(), buffers.stack.get(), &OpTableFor(fork),
                  ActiveTracer(), cancel, kLabels}};
#if defined(__x86_64__)
  // Left to itself GCC keeps the program counter in memory across this function's labels,
  // which puts a store and a dependent load on every instruction's dispatch path.
  register const uint8_t* ip asm("r13") = f.loop.code;
#else
  const uint8_t* ip = f.loop.code;
#endif
  // sp is the first free slot: sp[-1] is the top item, sp[-2] the one below it.
  uint256* sp = f.loop.stack;
  // Signed, so that a charge larger than what is left shows as a negative value instead of
  // wrapping.
  int64_t gas = msg.gas;
  // Stays Success unless FAIL or REVERT sets it, so the other ways to halt need not touch it.
  ExecStatus status = ExecStatus::Success;
  // Declared before the first label because a goto may not jump over an initialization, and
  // because stackFault still needs the entry that checkOne looked up.
  const OpEntry* entry = nullptr;

// Wrapped in do/while so that it acts as one statement after an if without braces.
#define FAIL(s)   \
  do {            \
    status = (s); \
    goto fail;    \
  } while (0)
// Fits instructions that end their block, or whose price is wholly static: nothing has been taken
// for instructions after them that would have to be given back. gas is written only on success.
#define STEP(call)                                               \
  do {                                                           \
    instr::Step step_ = call;                                    \
    if (step_.status != ExecStatus::Success) FAIL(step_.status); \
    gas = step_.gas;                                             \
  } while (0)
// For instructions inside a block whose dynamic gas may run out: entering the block took the
// static gas of the instructions after this one too, so an unchecked run that runs out gives
// that back and runs the instruction again checked, failing (or not) exactly where it would.
#define STEP_EXACT(call)                                                      \
  do {                                                                        \
    instr::Step step_ = call;                                                 \
    if (step_.status != ExecStatus::Success) {                                \
      if (step_.status == ExecStatus::OutOfGas && f.loop.disp == kLabels) goto redo; \
      FAIL(step_.status);                                                     \
    }                                                                         \
    gas = step_.gas;                                                          \
  } while (0)
// The whole 256-bit value must fit before its low word is used: 2^64 + 5 would otherwise jump to
// 5. The argument is evaluated several times and usually names a stack slot, so pop after this,
// not before.
#define JUMP_TO(d)                                                                               \
  do {                                                                                           \
    if (!(d).FitsUint64() || !f.code.IsJumpDest((d).w[0])) FAIL(ExecStatus::BadJumpDestination); \
    ip = f.loop.code + (d).w[0];                                                                 \
  } while (0)
// A null cancel means the run cannot be cancelled. Relaxed order is enough because no other data
// is read on the strength of the flag. Polling at entry and at taken jumps covers every loop,
// since code cannot run backwards without a jump.
#define POLL_CANCEL()                                                    \
  do {                                                                   \
    if (f.loop.cancel && f.loop.cancel->load(std::memory_order_relaxed)) \
      FAIL(ExecStatus::Cancelled);                                       \
  } while (0)
// ip is not compared with the end of the code: running off the end has to land on a zero byte,
// which is STOP.
#define DISPATCH() goto* f.loop.disp[*ip]
// n is the instruction's length, one opcode byte plus its immediate bytes.
#define NEXT(n) \
  do {          \
    ip += (n);  \
    DISPATCH(); \
  } while (0)
// After an instruction that ends its block the next one starts a block.
#define END_BLOCK()  \
  do {               \
    ++ip;            \
    goto blockStart; \
  } while (0)
// Enters the block at ip: unchecked when its bounds and gas allow, checked otherwise.
#define ENTER_BLOCK(skip)                                                                  \
  do {                                                                                     \
    const BlockInfo& b_ = f.loop.blocks[ip - f.loop.code];                                 \
    if (size_t(sp - f.loop.stack) - b_.stackMin > b_.stackSpan || int64_t(b_.gas) > gas || \
        f.loop.tracer) [[unlikely]] {                                                      \
      f.loop.disp = kChecked;                                                                     \
      goto checkOne;                                                                       \
    }                                                                                      \
    gas -= b_.gas;                                                                         \
    f.loop.disp = kLabels;                                                                        \
    NEXT(skip);                                                                            \
  } while (0)

  POLL_CANCEL();
// PUSH1, PUSH1, ADD, STOP pays 3 + 3 + 3 + 0 = 9 gas here in one subtraction. With 8 gas the block
// is refused and runs checked: the pushes leave 2, and ADD, which costs 3, runs out.
blockStart:
  // A block that starts with JUMPDEST covers it: the entry is its whole work.
  ENTER_BLOCK(*ip == JUMPDEST);

// In checked mode each dispatch arrives here with ip at an instruction that has not been checked
// or paid for yet.
checked:
  // A jump destination starts a block: try to leave checked mode there.
  if (*ip == JUMPDEST && !f.loop.tracer) goto op_JUMPDEST;
// A block that has just been refused enters here and not at checked. From there a JUMPDEST would
// go back to op_JUMPDEST, be refused again and never get further.
checkOne:
  // Comes before the checks and the charge, so the tracer sees the gas left before the
  // instruction, and also sees an instruction that is about to fail. In the trace of PUSH1, JUMP,
  // JUMPDEST from 1000 gas it reads 1000, 997, 989.
  if (f.loop.tracer) [[unlikely]]
    traceStep(*f.loop.tracer, host, msg, ip - f.loop.code, *ip, gas, f.loop.stack, sp, f);
  entry = &(*f.loop.table)[*ip];
  // One unsigned compare tests both bounds. DUP1 has stackMin 1 and stackSpan 1022: at height 0
  // the subtraction wraps to a huge number, at 1023 it gives 1022 and passes, at 1024 it gives
  // 1023 and fails. The stack is tested before the gas, so an instruction that breaks both rules
  // reports the stack.
  if (size_t(sp - f.loop.stack) - entry->stackMin > entry->stackSpan) goto stackFault;
  gas -= entry->gas;
  // Reaching exactly zero is allowed; the last unit of gas may be spent.
  if (gas < 0) FAIL(ExecStatus::OutOfGas);
  // Its gas has just been charged and it has nothing else to do. Its label would enter the block
  // again, which charges the JUMPDEST once more or comes back here.
  if (*ip == JUMPDEST) NEXT(1);
  // Goes straight to the instruction's body, past f.loop.disp. That still points to kChecked, so
  // the body's NEXT returns to checked for the following instruction.
  goto* kLabels[*ip];

// Can run an instruction twice because the labels using STEP_EXACT move sp and write gas only
// after success, so the operands and the gas are as they were.
redo:
  // In PUSH1, MLOAD, PUSH1, ADD the block took 12. If MLOAD runs out, the 6 for the last PUSH1 and
  // ADD come back, while MLOAD's own static 3 stay paid.
  gas += int64_t(StaticGasAfter(f.code, uint64_t(ip - f.loop.code)));
  // Must be switched before the retry: it makes a second OutOfGas final instead of another trip to
  // redo, and it makes the instructions whose gas was given back pay again one by one.
  f.loop.disp = kChecked;
  // Skips checkOne, since this instruction's static gas is paid and the block check already
  // covered its stack.
  goto* kLabels[*ip];

op_STOP:
  goto halt;
// The two-operand instructions share this shape: the result goes into the lower operand's slot,
// sp[-2], and the top is then dropped. The labels test nothing themselves; the block check or
// checkOne has shown that the operands exist.
op_ADD:
  instr::add(sp);
  --sp;
  NEXT(1);
op_MUL:
  instr::mul(sp);
  --sp;
  NEXT(1);
op_SUB:
  instr::sub(sp);
  --sp;
  NEXT(1);
op_DIV:
  instr::div(sp);
  --sp;
  NEXT(1);
op_SDIV:
  instr::sdiv(sp);
  --sp;
  NEXT(1);
op_MOD:
  instr::mod(sp);
  --sp;
  NEXT(1);
op_SMOD:
  instr::smod(sp);
  --sp;
  NEXT(1);
op_SIGNEXTEND:
  instr::signextend(sp);
  --sp;
  NEXT(1);
op_LT:
  instr::lt(sp);
  --sp;
  NEXT(1);
op_GT:
  instr::gt(sp);
  --sp;
  NEXT(1);
op_SLT:
  instr::slt(sp);
  --sp;
  NEXT(1);
op_SGT:
  instr::sgt(sp);
  --sp;
  NEXT(1);
op_EQ:
  instr::eq(sp);
  --sp;
  NEXT(1);
op_AND:
  instr::and_(sp);
  --sp;
  NEXT(1);
op_OR:
  instr::or_(sp);
  --sp;
  NEXT(1);
op_XOR:
  instr::xor_(sp);
  --sp;
  NEXT(1);
op_BYTE:
  instr::byte(sp);
  --sp;
  NEXT(1);
op_SHL:
  instr::shl(sp);
  --sp;
  NEXT(1);
op_SHR:
  instr::shr(sp);
  --sp;
  NEXT(1);
op_SAR:
  instr::sar(sp);
  --sp;
  NEXT(1);
// Three operands and one result: the result stays in the deepest slot, sp[-3].
op_ADDMOD:
  instr::addmod(sp);
  sp -= 2;
  NEXT(1);
op_MULMOD:
  instr::mulmod(sp);
  sp -= 2;
  NEXT(1);
// One operand is replaced in place, so sp does not move.
op_ISZERO:
  instr::iszero(sp);
  NEXT(1);
op_NOT:
  instr::not_(sp);
  NEXT(1);
// The price grows with the size of the exponent, which is known only now, so gas can run out in
// the middle of a block. The pop waits for success because redo reads the operands again.
op_EXP:
  STEP_EXACT(instr::exp(f, sp, gas));
  --sp;
  NEXT(1);
op_KECCAK256:
  STEP_EXACT(instr::keccak256(f, sp, gas));
  --sp;
  NEXT(1);
// Instructions that push write to the free slot at sp and then step over it. The stack check has
// already made sure there is room below the limit.
op_ADDRESS:
  instr::address(f, sp);
  ++sp;
  NEXT(1);
op_ORIGIN:
  instr::origin(f, sp);
  ++sp;
  NEXT(1);
op_CALLER:
  instr::caller(f, sp);
  ++sp;
  NEXT(1);
op_CALLVALUE:
  instr::callvalue(f, sp);
  ++sp;
  NEXT(1);
op_CALLDATASIZE:
  instr::calldatasize(f, sp);
  ++sp;
  NEXT(1);
op_CODESIZE:
  instr::codesize(f, sp);
  ++sp;
  NEXT(1);
op_GASPRICE:
  instr::gasprice(f, sp);
  ++sp;
  NEXT(1);
op_RETURNDATASIZE:
  instr::returndatasize(f, sp);
  ++sp;
  NEXT(1);
op_COINBASE:
  instr::coinbase(f, sp);
  ++sp;
  NEXT(1);
op_TIMESTAMP:
  instr::timestamp(f, sp);
  ++sp;
  NEXT(1);
op_NUMBER:
  instr::number(f, sp);
  ++sp;
  NEXT(1);
op_DIFFICULTY:
  instr::difficulty(f, sp);
  ++sp;
  NEXT(1);
op_GASLIMIT:
  instr::gaslimit(f, sp);
  ++sp;
  NEXT(1);
op_CHAINID:
  instr::chainid(f, sp);
  ++sp;
  NEXT(1);
op_SELFBALANCE:
  instr::selfbalance(f, sp);
  ++sp;
  NEXT(1);
op_BASEFEE:
  instr::basefee(f, sp);
  ++sp;
  NEXT(1);
op_BLOBBASEFEE:
  instr::blobbasefee(f, sp);
  ++sp;
  NEXT(1);
op_MSIZE:
  instr::msize(f, sp);
  ++sp;
  NEXT(1);
// The offset on top is replaced by the word read, so the height stays the same.
op_CALLDATALOAD:
  instr::calldataload(f, sp);
  NEXT(1);
op_BLOCKHASH:
  instr::blockhash(f, sp);
  NEXT(1);
op_BLOBHASH:
  instr::blobhash(f, sp);
  NEXT(1);
// The price can depend on whether the account was touched before. Because the instruction ends its
// block, the gas passed in is exactly what is left, and running out here needs no second run.
op_BALANCE:
  STEP(instr::balance(f, sp, gas));
  END_BLOCK();
op_EXTCODESIZE:
  STEP(instr::extcodesize(f, sp, gas));
  END_BLOCK();
op_EXTCODEHASH:
  STEP(instr::extcodehash(f, sp, gas));
  END_BLOCK();
op_SLOAD:
  STEP(instr::sload(f, sp, gas));
  END_BLOCK();
// The three copies share one body, told by the opcode which source to read. They take three
// operands and leave no result.
op_CALLDATACOPY:
  STEP_EXACT(instr::copy(f, sp, gas, CALLDATACOPY));
  sp -= 3;
  NEXT(1);
op_CODECOPY:
  STEP_EXACT(instr::copy(f, sp, gas, CODECOPY));
  sp -= 3;
  NEXT(1);
op_RETURNDATACOPY:
  STEP_EXACT(instr::copy(f, sp, gas, RETURNDATACOPY));
  sp -= 3;
  NEXT(1);
// Takes an account as a fourth operand, and ends its block where the other copies do not, hence
// STEP.
op_EXTCODECOPY:
  STEP(instr::extcodecopy(f, sp, gas));
  sp -= 4;
  END_BLOCK();
op_POP:
  --sp;
  NEXT(1);
op_MLOAD:
  STEP_EXACT(instr::mload(f, sp, gas));
  NEXT(1);
// With 24 gas, take PUSH1, PUSH1, MSTORE, three PUSH1, RETURNDATACOPY, PUSH1. The block takes all
// 24, and MSTORE then lacks the 3 for its first word of memory. redo gives back 15, MSTORE pays 3,
// and the pushes and the copy's static gas use the other 12. The copy then fails on its bounds, as
// it would in strict order.
op_MSTORE:
  STEP_EXACT(instr::mstore(f, sp, gas));
  sp -= 2;
  NEXT(1);
op_MSTORE8:
  STEP_EXACT(instr::mstore8(f, sp, gas));
  sp -= 2;
  NEXT(1);
// The table charges nothing for SSTORE, so its whole price is worked out in the call. Since
// Istanbul it also depends on whether more than 2300 gas is left, which needs the exact figure.
op_SSTORE:
  STEP(instr::sstore(f, sp, gas));
  sp -= 2;
  END_BLOCK();
// The target is read before the pop, and the pop comes before the block check, which measures the
// height. JUMP_TO has proved that a JUMPDEST is there, so its label is entered without another
// dispatch.
op_JUMP:
  JUMP_TO(sp[-1]);
  --sp;
  POLL_CANCEL();
  goto op_JUMPDEST;
op_JUMPI:
  // The condition lies below the target. The target is checked only when the jump is taken, so a
  // bad one with a zero condition does no harm.
  if (!sp[-2].IsZero()) {
    JUMP_TO(sp[-1]);
    sp -= 2;
    POLL_CANCEL();
    goto op_JUMPDEST;
  }
  sp -= 2;
  END_BLOCK();
op_PC:
  *sp++ = uint256(uint64_t(ip - f.loop.code));
  NEXT(1);
// The block ends here so that static gas of later instructions is not missing from the value. From
// 100000, PUSH1, MLOAD with one new word, POP and GAS cost 3 + 6 + 2 + 2, and 99987 is pushed.
op_GAS:
  *sp++ = uint256(uint64_t(gas));
  END_BLOCK();
// Reached by a jump, by falling through from the block before, and from checked mode, which can
// end here.
op_JUMPDEST:
  ENTER_BLOCK(1);
// TLOAD and TSTORE cost a flat 100, taken with the block, so they may sit in the middle of one and
// still use plain STEP.
op_TLOAD:
  STEP(instr::tload(f, sp, gas));
  NEXT(1);
op_TSTORE:
  STEP(instr::tstore(f, sp, gas));
  sp -= 2;
  NEXT(1);
op_MCOPY:
  STEP_EXACT(instr::mcopy(f, sp, gas));
  sp -= 3;
  NEXT(1);
op_PUSH0:
  *sp++ = uint256();
  NEXT(1);
// PUSHn reads n bytes after the opcode and moves on by n + 1. A push cut short by the end of the
// code reads zeros: 61 ab pushes 0xab00. A PUSH32 as the last byte reads 32 bytes past the end and
// continues at the next one, so the code needs at least 33 zero bytes behind it.
op_PUSH1:
  instr::push<1>(sp++, ip + 1);
  NEXT(2);
op_PUSH2:
  instr::push<2>(sp++, ip + 1);
  NEXT(3);
op_PUSH3:
  instr::push<3>(sp++, ip + 1);
  NEXT(4);
op_PUSH4:
  instr::push<4>(sp++, ip + 1);
  NEXT(5);
op_PUSH5:
  instr::push<5>(sp++, ip + 1);
  NEXT(6);
op_PUSH6:
  instr::push<6>(sp++, ip + 1);
  NEXT(7);
op_PUSH7:
  instr::push<7>(sp++, ip + 1);
  NEXT(8);
op_PUSH8:
  instr::push<8>(sp++, ip + 1);
  NEXT(9);
op_PUSH9:
  instr::push<9>(sp++, ip + 1);
  NEXT(10);
op_PUSH10:
  instr::push<10>(sp++, ip + 1);
  NEXT(11);
op_PUSH11:
  instr::push<11>(sp++, ip + 1);
  NEXT(12);
op_PUSH12:
  instr::push<12>(sp++, ip + 1);
  NEXT(13);
op_PUSH13:
  instr::push<13>(sp++, ip + 1);
  NEXT(14);
op_PUSH14:
  instr::push<14>(sp++, ip + 1);
  NEXT(15);
op_PUSH15:
  instr::push<15>(sp++, ip + 1);
  NEXT(16);
op_PUSH16:
  instr::push<16>(sp++, ip + 1);
  NEXT(17);
op_PUSH17:
  instr::push<17>(sp++, ip + 1);
  NEXT(18);
op_PUSH18:
  instr::push<18>(sp++, ip + 1);
  NEXT(19);
op_PUSH19:
  instr::push<19>(sp++, ip + 1);
  NEXT(20);
op_PUSH20:
  instr::push<20>(sp++, ip + 1);
  NEXT(21);
op_PUSH21:
  instr::push<21>(sp++, ip + 1);
  NEXT(22);
op_PUSH22:
  instr::push<22>(sp++, ip + 1);
  NEXT(23);
op_PUSH23:
  instr::push<23>(sp++, ip + 1);
  NEXT(24);
op_PUSH24:
  instr::push<24>(sp++, ip + 1);
  NEXT(25);
op_PUSH25:
  instr::push<25>(sp++, ip + 1);
  NEXT(26);
op_PUSH26:
  instr::push<26>(sp++, ip + 1);
  NEXT(27);
op_PUSH27:
  instr::push<27>(sp++, ip + 1);
  NEXT(28);
op_PUSH28:
  instr::push<28>(sp++, ip + 1);
  NEXT(29);
op_PUSH29:
  instr::push<29>(sp++, ip + 1);
  NEXT(30);
op_PUSH30:
  instr::push<30>(sp++, ip + 1);
  NEXT(31);
op_PUSH31:
  instr::push<31>(sp++, ip + 1);
  NEXT(32);
op_PUSH32:
  instr::push<32>(sp++, ip + 1);
  NEXT(33);
// DUPn copies the item at sp[-n] into the free slot, so DUP1 repeats the top and DUP16 needs 16
// items.
op_DUP1:
  instr::dup<1>(sp);
  ++sp;
  NEXT(1);
op_DUP2:
  instr::dup<2>(sp);
  ++sp;
  NEXT(1);
op_DUP3:
  instr::dup<3>(sp);
  ++sp;
  NEXT(1);
op_DUP4:
  instr::dup<4>(sp);
  ++sp;
  NEXT(1);
op_DUP5:
  instr::dup<5>(sp);
  ++sp;
  NEXT(1);
op_DUP6:
  instr::dup<6>(sp);
  ++sp;
  NEXT(1);
op_DUP7:
  instr::dup<7>(sp);
  ++sp;
  NEXT(1);
op_DUP8:
  instr::dup<8>(sp);
  ++sp;
  NEXT(1);
op_DUP9:
  instr::dup<9>(sp);
  ++sp;
  NEXT(1);
op_DUP10:
  instr::dup<10>(sp);
  ++sp;
  NEXT(1);
op_DUP11:
  instr::dup<11>(sp);
  ++sp;
  NEXT(1);
op_DUP12:
  instr::dup<12>(sp);
  ++sp;
  NEXT(1);
op_DUP13:
  instr::dup<13>(sp);
  ++sp;
  NEXT(1);
op_DUP14:
  instr::dup<14>(sp);
  ++sp;
  NEXT(1);
op_DUP15:
  instr::dup<15>(sp);
  ++sp;
  NEXT(1);
op_DUP16:
  instr::dup<16>(sp);
  ++sp;
  NEXT(1);
// SWAPn exchanges the top with the item n below it, so it needs n + 1 items and leaves the height
// alone.
op_SWAP1:
  instr::swap<1>(sp);
  NEXT(1);
op_SWAP2:
  instr::swap<2>(sp);
  NEXT(1);
op_SWAP3:
  instr::swap<3>(sp);
  NEXT(1);
op_SWAP4:
  instr::swap<4>(sp);
  NEXT(1);
op_SWAP5:
  instr::swap<5>(sp);
  NEXT(1);
op_SWAP6:
  instr::swap<6>(sp);
  NEXT(1);
op_SWAP7:
  instr::swap<7>(sp);
  NEXT(1);
op_SWAP8:
  instr::swap<8>(sp);
  NEXT(1);
op_SWAP9:
  instr::swap<9>(sp);
  NEXT(1);
op_SWAP10:
  instr::swap<10>(sp);
  NEXT(1);
op_SWAP11:
  instr::swap<11>(sp);
  NEXT(1);
op_SWAP12:
  instr::swap<12>(sp);
  NEXT(1);
op_SWAP13:
  instr::swap<13>(sp);
  NEXT(1);
op_SWAP14:
  instr::swap<14>(sp);
  NEXT(1);
op_SWAP15:
  instr::swap<15>(sp);
  NEXT(1);
op_SWAP16:
  instr::swap<16>(sp);
  NEXT(1);
// LOGn removes an offset, a size and n topics, n + 2 items in all.
op_LOG0:
  STEP(instr::log(f, sp, gas, 0));
  sp -= 2;
  END_BLOCK();
op_LOG1:
  STEP(instr::log(f, sp, gas, 1));
  sp -= 3;
  END_BLOCK();
op_LOG2:
  STEP(instr::log(f, sp, gas, 2));
  sp -= 4;
  END_BLOCK();
op_LOG3:
  STEP(instr::log(f, sp, gas, 3));
  sp -= 5;
  END_BLOCK();
op_LOG4:
  STEP(instr::log(f, sp, gas, 4));
  sp -= 6;
  END_BLOCK();
// Three operands and one result make a net drop of two; CREATE2 has a salt as well and drops
// three. The gas passed on to the new frame is a share of what is left, so it must be exact here.
op_CREATE:
  STEP(instr::create(f, sp, gas, CREATE));
  sp -= 2;
  END_BLOCK();
// Seven operands and one result. DELEGATECALL and STATICCALL take no value operand and so drop one
// item fewer.
op_CALL:
  STEP(instr::call(f, sp, gas, CALL));
  sp -= 6;
  END_BLOCK();
op_CALLCODE:
  STEP(instr::call(f, sp, gas, CALLCODE));
  sp -= 6;
  END_BLOCK();
// sp is left where it is, since nothing reads the stack after this.
op_RETURN:
  STEP(instr::ret(f, sp, gas));
  goto halt;
op_DELEGATECALL:
  STEP(instr::call(f, sp, gas, DELEGATECALL));
  sp -= 5;
  END_BLOCK();
op_CREATE2:
  STEP(instr::create(f, sp, gas, CREATE2));
  sp -= 3;
  END_BLOCK();
op_STATICCALL:
  STEP(instr::call(f, sp, gas, STATICCALL));
  sp -= 5;
  END_BLOCK();
// Shares its body with RETURN. The status is set only after STEP, so running out of gas while
// growing the memory is still reported as that and not as a revert.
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
  // Tested first because an instruction the rule set lacks has no meaningful bounds to compare
  // with.
  if (!entry->defined) FAIL(ExecStatus::InvalidInstruction);
  // ADD at height 1 is an underflow; PUSH1 at height 1024 is an overflow.
  FAIL(size_t(sp - f.loop.stack) < entry->stackMin ? ExecStatus::StackUnderflow
                                                   : ExecStatus::StackOverflow);

#undef ENTER_BLOCK
#undef END_BLOCK
#undef NEXT
#undef DISPATCH
#undef POLL_CANCEL
#undef JUMP_TO
#undef STEP_EXACT
#undef STEP
#undef FAIL

// The output is moved out of the frame, so f must not be used for it afterwards. A revert ends
// here too and keeps its remaining gas.
halt : {
  ExecResult res;
  res.status = status;
  res.gasLeft = gas;
  res.output = std::move(f.output);
  return res;
}
// A failure uses up all the gas, whatever was left, and the output stays empty.
fail : {
  ExecResult res;
  res.status = status;
  res.gasLeft = 0;
  return res;
}
}

}  // namespace eth::vm
