#pragma once
// The one opcode table: name, static gas, stack items taken and pushed, and the rule set that
// introduced each instruction. Gas that depends on operands (memory, copies, calls, storage) is
// charged by the instruction itself on top of the static part.

#include <array>
#include <cstdint>

#include "ethlib/vm/fork.h"

namespace eth::vm {

enum Opcode : uint8_t {
  STOP = 0x00, ADD, MUL, SUB, DIV, SDIV, MOD, SMOD, ADDMOD, MULMOD, EXP, SIGNEXTEND,
  LT = 0x10, GT, SLT, SGT, EQ, ISZERO, AND, OR, XOR, NOT, BYTE, SHL, SHR, SAR,
  KECCAK256 = 0x20,
  ADDRESS = 0x30, BALANCE, ORIGIN, CALLER, CALLVALUE, CALLDATALOAD, CALLDATASIZE, CALLDATACOPY,
  CODESIZE, CODECOPY, GASPRICE, EXTCODESIZE, EXTCODECOPY, RETURNDATASIZE, RETURNDATACOPY,
  EXTCODEHASH,
  BLOCKHASH = 0x40, COINBASE, TIMESTAMP, NUMBER, DIFFICULTY, GASLIMIT, CHAINID, SELFBALANCE,
  BASEFEE, BLOBHASH, BLOBBASEFEE,
  POP = 0x50, MLOAD, MSTORE, MSTORE8, SLOAD, SSTORE, JUMP, JUMPI, PC, MSIZE, GAS, JUMPDEST,
  TLOAD, TSTORE, MCOPY, PUSH0,
  PUSH1 = 0x60, PUSH32 = 0x7f,
  DUP1 = 0x80, DUP16 = 0x8f,
  SWAP1 = 0x90, SWAP16 = 0x9f,
  LOG0 = 0xa0, LOG1, LOG2, LOG3, LOG4,
  CREATE = 0xf0, CALL, CALLCODE, RETURN, DELEGATECALL, CREATE2,
  STATICCALL = 0xfa,
  REVERT = 0xfd, INVALID = 0xfe, SELFDESTRUCT = 0xff,
};

// One row of the table as written down.
struct OpDef {
  const char* name = nullptr;  // null: undefined in every rule set
  uint16_t gas = 0;            // static gas before EIP-150 (later changes: StaticGas)
  uint16_t gasEIP150 = 0;      // static gas from EIP-150 on
  uint8_t stackIn = 0;
  uint8_t stackOut = 0;
  Fork since = Fork::Frontier;
};
const std::array<OpDef, 256>& OpDefs();

// The table as one rule set sees it, laid out for the interpreter's dispatch: one unsigned
// comparison checks both stack bounds (height - stackMin must not exceed stackSpan), and an
// instruction the rule set lacks can never pass it.
struct OpEntry {
  int32_t gas = 0;          // static gas under this rule set
  uint16_t stackMin = 0xffff;
  uint16_t stackSpan = 0;
  uint8_t stackIn = 0;
  int8_t stackGrowth = 0;   // pushed - taken
  bool defined = false;
};
using OpTable = std::array<OpEntry, 256>;
const OpTable& OpTableFor(Fork f);

// The static gas of op under rule set f (warm-access price from Berlin on; the cold surcharge
// is dynamic).
int StaticGas(uint8_t op, Fork f);

const char* OpName(uint8_t op);  // "opcode 0x.." text for undefined ones is the caller's job

}  // namespace eth::vm
