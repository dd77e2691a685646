#include "ethlib/vm/analysis.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "ethlib/vm/opcodes.h"

namespace eth::vm {

std::shared_ptr<const CodeAnalysis> Analyze(BytesView code) {
  auto a = std::make_shared<CodeAnalysis>();
  a->size = code.size();
  a->padded.assign(CodeAnalysis::kFrontPad + code.size() + CodeAnalysis::kBackPad, 0);
  if (!code.empty()) std::memcpy(a->padded.data() + CodeAnalysis::kFrontPad, code.data(), code.size());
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

// Entries leave in the order they came once the byte budget is spent; the hot contracts of a
// block are looked up again at once and come straight back.
struct Cache {
  std::mutex mu;
  std::unordered_map<Hash, std::shared_ptr<const CodeAnalysis>> entries;
  std::deque<Hash> order;
  size_t bytes = 0;

  void insert(const Hash& h, std::shared_ptr<const CodeAnalysis> a) {
    size_t need = a->Footprint();
    if (need > kAnalysisCacheBytes) return;
    while (bytes + need > kAnalysisCacheBytes && !order.empty()) {
      auto it = entries.find(order.front());
      if (it != entries.end()) {
        bytes -= it->second->Footprint();
        entries.erase(it);
      }
      order.pop_front();
    }
    if (entries.emplace(h, std::move(a)).second) {
      order.push_back(h);
      bytes += need;
    }
  }
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::shared_ptr<const CodeAnalysis> AnalyzeCached(const Hash& codeHash, BytesView code) {
  Cache& c = cache();
  {
    std::lock_guard lock(c.mu);
    auto it = c.entries.find(codeHash);
    if (it != c.entries.end()) return it->second;
  }
  auto a = Analyze(code);
  std::lock_guard lock(c.mu);
  c.insert(codeHash, a);
  return a;
}

size_t AnalysisCacheBytes() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  return c.bytes;
}

}  // namespace eth::vm
