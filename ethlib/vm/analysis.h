#pragma once
// Code prepared for the interpreter under one rule set: the code between 32 zero bytes before it
// (so a PUSH reads its immediate as whole 64-bit words ending at its last byte) and 33 after it
// (so PUSH never reads past the end and a missing STOP is implicit), the bitmap of valid jump
// destinations, and the straight-line blocks the interpreter checks at once.
//
// A block starts at pc 0, at every JUMPDEST and after every instruction that ends one: JUMPI,
// anything that halts or jumps, an instruction the rule set lacks, and every instruction whose
// result or side effects depend on the exact gas left (GAS, calls, creations, storage and
// account access, logs). Entering a block checks its stack bounds and charges its static gas in
// one step; a block that fails the check runs instruction by instruction instead, so every
// failure happens at the instruction and with the status it would have without blocks.
//
// Analyses are shared through a process-wide cache keyed by code hash and rule set and bounded
// in bytes, so a stream of distinct large contracts cannot grow it without limit.

#include <cstdint>
#include <memory>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/vm/opcodes.h"

namespace eth::vm {

// What entering a block needs: its static gas and the stack heights it can run from. A block
// runs unchecked only when height - stackMin <= stackSpan (one unsigned comparison) and gas
// covers its static gas. A block that can never pass (it needs more than the stack limit, or
// holds an instruction the rule set lacks) has stackMin 0xffff.
struct BlockInfo {
  uint32_t gas = 0;
  uint16_t stackMin = 0xffff;
  uint16_t stackSpan = 0;
};

struct CodeAnalysis {
  static constexpr size_t kFrontPad = 32;
  static constexpr size_t kBackPad = 33;

  Bytes padded;
  size_t size = 0;  // the real code length
  Fork fork = Fork::Frontier;
  std::vector<uint64_t> jumpdests;
  std::vector<BlockInfo> blocks;  // by pc, meaningful where a block starts; size + 1 entries

  const uint8_t* code() const { return padded.data() + kFrontPad; }
  bool IsJumpDest(uint64_t pc) const { return pc < size && (jumpdests[pc >> 6] >> (pc & 63) & 1); }
  // Bytes held, for the cache's budget.
  size_t Footprint() const {
    return padded.size() + jumpdests.size() * 8 + blocks.size() * sizeof(BlockInfo) + sizeof(*this);
  }
};

// EndsBlock tells whether the instruction op (with entry e of the rule set's table) is the last
// of its block.
bool EndsBlock(uint8_t op, const OpEntry& e);

// StaticGasAfter is the static gas of the instructions after the one at pc up to the end of its
// block: what entering the block charged ahead of them.
uint64_t StaticGasAfter(const CodeAnalysis& a, uint64_t pc);

std::shared_ptr<const CodeAnalysis> Analyze(BytesView code, Fork fork);
// AnalyzeCached returns the analysis of code whose hash is codeHash, computing it once per rule
// set.
std::shared_ptr<const CodeAnalysis> AnalyzeCached(const Hash& codeHash, BytesView code, Fork fork);

// The analysis cache's budget and current use, in bytes (tests).
inline constexpr size_t kAnalysisCacheBytes = size_t(64) << 20;
size_t AnalysisCacheBytes();

}  // namespace eth::vm
