/*
 * Scans bytecode once into a padded copy, a jump-destination bitmap and gas and stack figures for
 * each block, and shares the results through a mutex-guarded cache. Analyze feeds instructions to
 * a BlockBuilder until EndsBlock or a JUMPDEST closes the block. StaticGasAfter walks the code by
 * the same rules, so both must agree on where a block ends.
 */
#include "ethlib/vm/analysis.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "ethlib/vm/evm.h"

namespace eth::vm {

namespace {

// PUSH1 to PUSH32 carry 1 to 32 immediate bytes: a PUSH2 at 10 leads to 13. A push cut off by the
// end of the code gives a result beyond the size, so loops test with less-than.
size_t nextPc(const uint8_t* code, size_t pc) {
  uint8_t op = code[pc];
  return pc + 1 + (op >= PUSH1 && op <= PUSH32 ? op - PUSH1 + 1 : 0);
}

// Accumulates one block's static gas and stack needs instruction by instruction.
struct BlockBuilder {
  uint64_t gas = 0;
  int minHeight = 0, height = 0, maxHeight = 0;
  bool never = false;

  void add(const OpEntry& e) {
    if (!e.defined) never = true;
    gas += uint64_t(e.gas);
    // Height is relative to block entry. Two instructions that each take 2 and leave 1 need 2 - 0
    // = 2, then 2 - (-1) = 3 items.
    minHeight = std::max(minHeight, int(e.stackIn) - height);
    height += e.stackGrowth;
    maxHeight = std::max(maxHeight, height);
  }
  BlockInfo info() const {
    // Entry heights run from minHeight to the limit minus maxHeight. With a limit of 1024, a
    // minimum of 2 and a maximum of 3, the span is 1019, allowing 2 to 1021.
    int span = int(kStackLimit) - maxHeight - minHeight;
    if (never || span < 0 || gas > UINT32_MAX) return BlockInfo{};
    return BlockInfo{uint32_t(gas), uint16_t(minHeight), uint16_t(span)};
  }
};

}  // namespace

bool EndsBlock(uint8_t op, const OpEntry& e) {
  if (!e.defined) return true;
  switch (op) {
    case STOP:
    case JUMP:
    case JUMPI:
    case RETURN:
    case REVERT:
    case SELFDESTRUCT:
    case GAS:
    case BALANCE:
    case EXTCODESIZE:
    case EXTCODECOPY:
    case EXTCODEHASH:
    case SLOAD:
    case SSTORE:
    case LOG0:
    case LOG1:
    case LOG2:
    case LOG3:
    case LOG4:
    case CREATE:
    case CALL:
    case CALLCODE:
    case DELEGATECALL:
    case CREATE2:
    case STATICCALL:
      return true;
    default:
      return false;
  }
}

uint64_t StaticGasAfter(const CodeAnalysis& a, uint64_t pc) {
  const OpTable& tbl = OpTableFor(a.fork);
  const uint8_t* code = a.code();
  if (EndsBlock(code[pc], tbl[code[pc]])) return 0;
  uint64_t gas = 0;
  for (pc = nextPc(code, pc); pc < a.size && code[pc] != JUMPDEST; pc = nextPc(code, pc)) {
    const OpEntry& e = tbl[code[pc]];
    // Added before the test for a block end, because the ending instruction's gas was charged on
    // entry too.
    gas += uint64_t(e.gas);
    if (EndsBlock(code[pc], e)) break;
  }
  return gas;
}

std::shared_ptr<const CodeAnalysis> Analyze(BytesView code, Fork fork) {
  auto a = std::make_shared<CodeAnalysis>();
  a->size = code.size();
  a->fork = fork;
  a->padded.assign(CodeAnalysis::kFrontPad + code.size() + CodeAnalysis::kBackPad, 0);
  if (!code.empty())
    std::memcpy(a->padded.data() + CodeAnalysis::kFrontPad, code.data(), code.size());
  a->jumpdests.assign((code.size() + 63) / 64 + 1, 0);
  a->blocks.assign(code.size() + 1, BlockInfo{});
  const OpTable& tbl = OpTableFor(fork);
  const uint8_t* c = a->code();
  size_t start = 0;
  BlockBuilder b;
  auto close = [&](size_t next) {
    a->blocks[start] = b.info();
    start = next;
    b = BlockBuilder{};
  };
  for (size_t pc = 0; pc < code.size();) {
    uint8_t op = c[pc];
    if (op == JUMPDEST) {
      // Pc 70 sets bit 6 of word 1. A JUMPDEST byte inside push data is stepped over and stays
      // unmarked.
      a->jumpdests[pc >> 6] |= uint64_t(1) << (pc & 63);
      if (pc != start) close(pc);
    }
    b.add(tbl[op]);
    size_t next = nextPc(c, pc);
    if (EndsBlock(op, tbl[op])) close(next);  // a block ender is one byte long: next <= size
    pc = next;
  }
  b.add(tbl[STOP]);  // the implicit STOP after the code
  a->blocks[start] = b.info();
  return a;
}

namespace {

struct Key {
  Hash hash;
  Fork fork;
  bool operator==(const Key&) const = default;
};
struct KeyHasher {
  size_t operator()(const Key& k) const noexcept {
    return std::hash<Hash>{}(k.hash) ^ (size_t(k.fork) * 0x9e3779b97f4a7c15ull);
  }
};

// Entries leave in the order they came once the byte budget is spent; the hot contracts of a
// block are looked up again at once and come straight back.
struct Cache {
  std::mutex mu;
  std::unordered_map<Key, std::shared_ptr<const CodeAnalysis>, KeyHasher> entries;
  std::deque<Key> order;
  size_t bytes = 0;

  // The caller must hold mu.
  void insert(const Key& k, std::shared_ptr<const CodeAnalysis> a) {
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
    // If another thread has inserted the key meanwhile, order and bytes stay untouched, so each
    // key is queued and counted once.
    if (entries.emplace(k, std::move(a)).second) {
      order.push_back(k);
      bytes += need;
    }
  }
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::shared_ptr<const CodeAnalysis> AnalyzeCached(const Hash& codeHash, BytesView code, Fork fork) {
  Cache& c = cache();
  const Key key{codeHash, fork};
  {
    std::lock_guard lock(c.mu);
    auto it = c.entries.find(key);
    if (it != c.entries.end()) return it->second;
  }
  // Runs unlocked so that a long scan does not block other lookups. Two threads may analyze the
  // same code; the results are equivalent.
  auto a = Analyze(code, fork);
  std::lock_guard lock(c.mu);
  c.insert(key, a);
  return a;
}

size_t AnalysisCacheBytes() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  return c.bytes;
}

}  // namespace eth::vm
