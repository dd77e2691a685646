/*
 * Turns one list of instruction definitions into a table per rule set, holding the static gas and
 * the stack heights at which an instruction may run. The definitions carry a price from before and
 * after EIP-150, and StaticGas lays the later repricings over them. The first call of OpTableFor
 * builds the tables, which in turn builds the definitions, so start-up order does not matter. Fork
 * values are both array indexes and compared by age, so they must run from zero in chronological
 * order.
 */
#include "ethlib/vm/opcodes.h"

#include <algorithm>
#include <string>

namespace eth::vm {

namespace {

constexpr int kStackLimitForTable = 1024;

// Static gas tiers of the Yellow Paper.
constexpr uint16_t kZero = 0, kBase = 2, kVeryLow = 3, kLow = 5, kMid = 8, kHigh = 10, kExt = 20;

// Opcodes not listed keep a null name, which buildTables takes to mean that there is no such
// instruction.
std::array<OpDef, 256> buildDefs() {
  std::array<OpDef, 256> t{};
  // in counts the items that must be present, not just those removed. A negative gas150 means that
  // EIP-150 left the price alone.
  auto def = [&](uint8_t op, const char* name, uint16_t gas, uint8_t in, uint8_t out,
                 Fork since = Fork::Frontier, int gas150 = -1) {
    t[op] = OpDef{name, gas, uint16_t(gas150 < 0 ? gas : gas150), in, out, since};
  };
  def(STOP, "STOP", kZero, 0, 0);
  def(ADD, "ADD", kVeryLow, 2, 1);
  def(MUL, "MUL", kLow, 2, 1);
  def(SUB, "SUB", kVeryLow, 2, 1);
  def(DIV, "DIV", kLow, 2, 1);
  def(SDIV, "SDIV", kLow, 2, 1);
  def(MOD, "MOD", kLow, 2, 1);
  def(SMOD, "SMOD", kLow, 2, 1);
  def(ADDMOD, "ADDMOD", kMid, 3, 1);
  def(MULMOD, "MULMOD", kMid, 3, 1);
  def(EXP, "EXP", kHigh, 2, 1);
  def(SIGNEXTEND, "SIGNEXTEND", kLow, 2, 1);
  def(LT, "LT", kVeryLow, 2, 1);
  def(GT, "GT", kVeryLow, 2, 1);
  def(SLT, "SLT", kVeryLow, 2, 1);
  def(SGT, "SGT", kVeryLow, 2, 1);
  def(EQ, "EQ", kVeryLow, 2, 1);
  def(ISZERO, "ISZERO", kVeryLow, 1, 1);
  def(AND, "AND", kVeryLow, 2, 1);
  def(OR, "OR", kVeryLow, 2, 1);
  def(XOR, "XOR", kVeryLow, 2, 1);
  def(NOT, "NOT", kVeryLow, 1, 1);
  def(BYTE, "BYTE", kVeryLow, 2, 1);
  def(SHL, "SHL", kVeryLow, 2, 1, Fork::Constantinople);
  def(SHR, "SHR", kVeryLow, 2, 1, Fork::Constantinople);
  def(SAR, "SAR", kVeryLow, 2, 1, Fork::Constantinople);
  def(KECCAK256, "SHA3", 30, 2, 1);
  def(ADDRESS, "ADDRESS", kBase, 0, 1);
  def(BALANCE, "BALANCE", kExt, 1, 1, Fork::Frontier, 400);
  def(ORIGIN, "ORIGIN", kBase, 0, 1);
  def(CALLER, "CALLER", kBase, 0, 1);
  def(CALLVALUE, "CALLVALUE", kBase, 0, 1);
  def(CALLDATALOAD, "CALLDATALOAD", kVeryLow, 1, 1);
  def(CALLDATASIZE, "CALLDATASIZE", kBase, 0, 1);
  def(CALLDATACOPY, "CALLDATACOPY", kVeryLow, 3, 0);
  def(CODESIZE, "CODESIZE", kBase, 0, 1);
  def(CODECOPY, "CODECOPY", kVeryLow, 3, 0);
  def(GASPRICE, "GASPRICE", kBase, 0, 1);
  def(EXTCODESIZE, "EXTCODESIZE", kExt, 1, 1, Fork::Frontier, 700);
  def(EXTCODECOPY, "EXTCODECOPY", kExt, 4, 0, Fork::Frontier, 700);
  def(RETURNDATASIZE, "RETURNDATASIZE", kBase, 0, 1, Fork::Byzantium);
  def(RETURNDATACOPY, "RETURNDATACOPY", kVeryLow, 3, 0, Fork::Byzantium);
  def(EXTCODEHASH, "EXTCODEHASH", 400, 1, 1, Fork::Constantinople);
  def(BLOCKHASH, "BLOCKHASH", kExt, 1, 1);
  def(COINBASE, "COINBASE", kBase, 0, 1);
  def(TIMESTAMP, "TIMESTAMP", kBase, 0, 1);
  def(NUMBER, "NUMBER", kBase, 0, 1);
  def(DIFFICULTY, "DIFFICULTY", kBase, 0, 1);
  def(GASLIMIT, "GASLIMIT", kBase, 0, 1);
  def(CHAINID, "CHAINID", kBase, 0, 1, Fork::Istanbul);
  def(SELFBALANCE, "SELFBALANCE", kLow, 0, 1, Fork::Istanbul);
  def(BASEFEE, "BASEFEE", kBase, 0, 1, Fork::London);
  def(BLOBHASH, "BLOBHASH", kVeryLow, 1, 1, Fork::Cancun);
  def(BLOBBASEFEE, "BLOBBASEFEE", kBase, 0, 1, Fork::Cancun);
  def(POP, "POP", kBase, 1, 0);
  def(MLOAD, "MLOAD", kVeryLow, 1, 1);
  def(MSTORE, "MSTORE", kVeryLow, 2, 0);
  def(MSTORE8, "MSTORE8", kVeryLow, 2, 0);
  def(SLOAD, "SLOAD", 50, 1, 1, Fork::Frontier, 200);
  // The price depends on the stored and the new value, so nothing is charged statically.
  def(SSTORE, "SSTORE", 0, 2, 0);
  def(JUMP, "JUMP", kMid, 1, 0);
  def(JUMPI, "JUMPI", kHigh, 2, 0);
  def(PC, "PC", kBase, 0, 1);
  def(MSIZE, "MSIZE", kBase, 0, 1);
  def(GAS, "GAS", kBase, 0, 1);
  def(JUMPDEST, "JUMPDEST", 1, 0, 0);
  def(TLOAD, "TLOAD", 100, 1, 1, Fork::Cancun);
  def(TSTORE, "TSTORE", 100, 2, 0, Fork::Cancun);
  def(MCOPY, "MCOPY", kVeryLow, 3, 0, Fork::Cancun);
  def(PUSH0, "PUSH0", kBase, 0, 1, Fork::Shanghai);
  static const char* pushNames[32] = {
      "PUSH1",  "PUSH2",  "PUSH3",  "PUSH4",  "PUSH5",  "PUSH6",  "PUSH7",  "PUSH8",
      "PUSH9",  "PUSH10", "PUSH11", "PUSH12", "PUSH13", "PUSH14", "PUSH15", "PUSH16",
      "PUSH17", "PUSH18", "PUSH19", "PUSH20", "PUSH21", "PUSH22", "PUSH23", "PUSH24",
      "PUSH25", "PUSH26", "PUSH27", "PUSH28", "PUSH29", "PUSH30", "PUSH31", "PUSH32"};
  static const char* dupNames[16] = {"DUP1",  "DUP2",  "DUP3",  "DUP4",  "DUP5",  "DUP6",
                                     "DUP7",  "DUP8",  "DUP9",  "DUP10", "DUP11", "DUP12",
                                     "DUP13", "DUP14", "DUP15", "DUP16"};
  static const char* swapNames[16] = {"SWAP1",  "SWAP2",  "SWAP3",  "SWAP4",  "SWAP5",  "SWAP6",
                                      "SWAP7",  "SWAP8",  "SWAP9",  "SWAP10", "SWAP11", "SWAP12",
                                      "SWAP13", "SWAP14", "SWAP15", "SWAP16"};
  for (int i = 0; i < 32; ++i) def(uint8_t(PUSH1 + i), pushNames[i], kVeryLow, 0, 1);
  // DUPn is described as taking n items and giving back n + 1: it needs that depth but grows the
  // stack by one.
  for (int i = 0; i < 16; ++i) def(uint8_t(DUP1 + i), dupNames[i], kVeryLow, uint8_t(i + 1), uint8_t(i + 2));
  // SWAPn needs n + 1 items and returns as many, so i = 0, which is SWAP1, gives 2 and 2.
  for (int i = 0; i < 16; ++i) def(uint8_t(SWAP1 + i), swapNames[i], kVeryLow, uint8_t(i + 2), uint8_t(i + 2));
  static const char* logNames[5] = {"LOG0", "LOG1", "LOG2", "LOG3", "LOG4"};
  // 375 for the log and 375 for each topic: LOG4 costs 1875 and takes 6 items.
  for (int i = 0; i < 5; ++i) def(uint8_t(LOG0 + i), logNames[i], uint16_t(375 * (i + 1)), uint8_t(i + 2), 0);
  def(CREATE, "CREATE", 32000, 3, 1);
  def(CALL, "CALL", 40, 7, 1, Fork::Frontier, 700);
  def(CALLCODE, "CALLCODE", 40, 7, 1, Fork::Frontier, 700);
  def(RETURN, "RETURN", kZero, 2, 0);
  def(DELEGATECALL, "DELEGATECALL", 40, 6, 1, Fork::Homestead, 700);
  def(CREATE2, "CREATE2", 32000, 4, 1, Fork::Constantinople);
  def(STATICCALL, "STATICCALL", 700, 6, 1, Fork::Byzantium);
  def(REVERT, "REVERT", kZero, 2, 0, Fork::Byzantium);
  // INVALID is named but never defined: executing it is the designated invalid instruction.
  def(SELFDESTRUCT, "SELFDESTRUCT", kZero, 1, 0, Fork::Frontier, 5000);
  return t;
}

std::array<OpTable, kForkCount> buildTables() {
  std::array<OpTable, kForkCount> tables{};
  const auto& defs = OpDefs();
  for (int f = 0; f < kForkCount; ++f) {
    for (int op = 0; op < 256; ++op) {
      const OpDef& d = defs[op];
      OpEntry& e = tables[f][op];
      // Entries skipped here keep their defaults, and defined stays false.
      if (!d.name || int(d.since) > f) continue;
      e.defined = true;
      e.gas = StaticGas(uint8_t(op), Fork(f));
      e.stackIn = d.stackIn;
      // Signed, since most instructions shrink the stack: ADD gives -1.
      e.stackGrowth = int8_t(int(d.stackOut) - int(d.stackIn));
      e.stackMin = d.stackIn;
      // The span is the highest allowed height minus the lowest. ADD gets 1024 - 0 - 2 = 1022, so
      // heights 2 to 1024; PUSH1 gets 1024 - 1 - 0 = 1023, so heights 0 to 1023. Shrinking earns
      // no extra room, hence the max with 0.
      e.stackSpan = uint16_t(int(kStackLimitForTable) - std::max(0, int(e.stackGrowth)) - d.stackIn);
    }
  }
  return tables;
}

}  // namespace

// Does not ask whether the rule set has the instruction; buildTables does that before calling.
int StaticGas(uint8_t op, Fork f) {
  const OpDef& d = OpDefs()[op];
  int gas = f >= Fork::EIP150 ? d.gasEIP150 : d.gas;
  // Must come before the Istanbul test, which Berlin and later also pass: SLOAD would otherwise
  // cost 800 instead of 100.
  if (f >= Fork::Berlin) {
    // EIP-2929: the static part is the warm price; a cold first access pays the rest.
    switch (op) {
      case BALANCE: case EXTCODESIZE: case EXTCODECOPY: case EXTCODEHASH: case SLOAD:
      case CALL: case CALLCODE: case DELEGATECALL: case STATICCALL:
        return 100;
      default: break;
    }
  }
  if (f >= Fork::Istanbul) {
    // EIP-1884 repricing.
    switch (op) {
      case BALANCE: case EXTCODEHASH: return 700;
      case SLOAD: return 800;
      default: break;
    }
  }
  return gas;
}

// A local static is built once, on first use, even when several threads arrive together.
const std::array<OpDef, 256>& OpDefs() {
  static const std::array<OpDef, 256> defs = buildDefs();
  return defs;
}

// f is used as an index without a range check, so it has to be below kForkCount.
const OpTable& OpTableFor(Fork f) {
  static const std::array<OpTable, kForkCount> tables = buildTables();
  return tables[size_t(f)];
}

// Returns null for a byte with no instruction, so callers must test before printing.
const char* OpName(uint8_t op) {
  if (op == INVALID) return "INVALID";
  return OpDefs()[op].name;
}

std::string_view ForkName(Fork f) {
  switch (f) {
    case Fork::Frontier: return "Frontier";
    case Fork::Homestead: return "Homestead";
    case Fork::EIP150: return "EIP150";
    case Fork::EIP158: return "EIP158";
    case Fork::Byzantium: return "Byzantium";
    case Fork::Constantinople: return "Constantinople";
    // This name differs from the enumerator; ParseForkName accepts both.
    case Fork::Petersburg: return "ConstantinopleFix";
    case Fork::Istanbul: return "Istanbul";
    case Fork::Berlin: return "Berlin";
    case Fork::London: return "London";
    case Fork::Paris: return "Paris";
    case Fork::Shanghai: return "Shanghai";
    case Fork::Cancun: return "Cancun";
  }
  return "unknown";
}

// Matching is exact, including case. Names that ForkName gives are tried first, then the aliases,
// so a name from there leads back to the same rule set.
std::optional<Fork> ParseForkName(std::string_view name) {
  for (int f = 0; f < kForkCount; ++f)
    if (ForkName(Fork(f)) == name) return Fork(f);
  if (name == "Petersburg") return Fork::Petersburg;
  if (name == "TangerineWhistle") return Fork::EIP150;
  if (name == "SpuriousDragon") return Fork::EIP158;
  if (name == "Merge") return Fork::Paris;
  return std::nullopt;
}

}  // namespace eth::vm
