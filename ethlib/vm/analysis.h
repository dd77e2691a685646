#pragma once
// Code prepared for the interpreter: the code between 32 zero bytes before it (so a PUSH reads
// its immediate as whole 64-bit words ending at its last byte) and 33 after it (so PUSH never
// reads past the end and a missing STOP is implicit), and the bitmap of valid jump
// destinations. Analyses are shared through a process-wide cache keyed by code hash and bounded
// in bytes, so a stream of distinct large contracts cannot grow it without limit.

#include <cstdint>
#include <memory>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth::vm {

struct CodeAnalysis {
  static constexpr size_t kFrontPad = 32;
  static constexpr size_t kBackPad = 33;

  Bytes padded;
  size_t size = 0;  // the real code length
  std::vector<uint64_t> jumpdests;

  const uint8_t* code() const { return padded.data() + kFrontPad; }
  bool IsJumpDest(uint64_t pc) const {
    return pc < size && (jumpdests[pc >> 6] >> (pc & 63) & 1);
  }
  // Bytes held, for the cache's budget.
  size_t Footprint() const { return padded.size() + jumpdests.size() * 8 + sizeof(*this); }
};

std::shared_ptr<const CodeAnalysis> Analyze(BytesView code);
// AnalyzeCached returns the analysis of code whose hash is codeHash, computing it once.
std::shared_ptr<const CodeAnalysis> AnalyzeCached(const Hash& codeHash, BytesView code);

// The analysis cache's budget and current use, in bytes (tests).
inline constexpr size_t kAnalysisCacheBytes = size_t(64) << 20;
size_t AnalysisCacheBytes();

}  // namespace eth::vm
