#include "ethlib/vm/analysis.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ethlib/vm/opcodes.h"

namespace eth::vm {

std::shared_ptr<const CodeAnalysis> Analyze(BytesView code) {
  auto a = std::make_shared<CodeAnalysis>();
  a->size = code.size();
  a->padded.resize(code.size() + 33);
  if (!code.empty()) std::memcpy(a->padded.data(), code.data(), code.size());
  a->jumpdests.assign((code.size() + 63) / 64 + 1, 0);
  for (size_t pc = 0; pc < code.size(); ++pc) {
    uint8_t op = code[pc];
    if (op == JUMPDEST) {
      a->jumpdests[pc >> 6] |= uint64_t(1) << (pc & 63);
    } else if (op >= PUSH1 && op <= PUSH32) {
      pc += op - PUSH1 + 1;
    }
  }
  return a;
}

namespace {
// Bounded so that a stream of distinct contracts cannot grow it without limit; clearing all at
// once is crude but the hot contracts come straight back.
constexpr size_t kCacheEntries = 4096;
std::mutex cacheMu;
std::unordered_map<Hash, std::shared_ptr<const CodeAnalysis>>& cache() {
  static std::unordered_map<Hash, std::shared_ptr<const CodeAnalysis>> c;
  return c;
}
}  // namespace

std::shared_ptr<const CodeAnalysis> AnalyzeCached(const Hash& codeHash, BytesView code) {
  {
    std::lock_guard lock(cacheMu);
    auto it = cache().find(codeHash);
    if (it != cache().end()) return it->second;
  }
  auto a = Analyze(code);
  std::lock_guard lock(cacheMu);
  if (cache().size() >= kCacheEntries) cache().clear();
  cache().emplace(codeHash, a);
  return a;
}

}  // namespace eth::vm
