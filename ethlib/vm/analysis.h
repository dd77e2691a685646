#pragma once
// Code prepared for the interpreter: the code followed by 33 zero bytes (so PUSH never reads
// past the end and a missing STOP is implicit) and the bitmap of valid jump destinations.
// Analyses are shared through a process-wide cache keyed by code hash.

#include <cstdint>
#include <memory>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth::vm {

struct CodeAnalysis {
  Bytes padded;
  size_t size = 0;  // the real code length
  std::vector<uint64_t> jumpdests;

  bool IsJumpDest(uint64_t pc) const {
    return pc < size && (jumpdests[pc >> 6] >> (pc & 63) & 1);
  }
};

std::shared_ptr<const CodeAnalysis> Analyze(BytesView code);
// AnalyzeCached returns the analysis of code whose hash is codeHash, computing it once.
std::shared_ptr<const CodeAnalysis> AnalyzeCached(const Hash& codeHash, BytesView code);

}  // namespace eth::vm
