// libFuzzer entry: random code run with random gas under a rule set picked by the input.
// Invariants: no crash, gas left never negative nor above what was given, and two runs over
// equal worlds end in the same status, output, gas and state root.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ethlib/state/trie_database.h"
#include "ethlib/vm/evm.h"

namespace {

eth::Address account(uint8_t n) {
  eth::Address a;
  a[0] = 0xfe;
  a[19] = n;
  return a;
}

struct outcome {
  eth::vm::ExecResult result;
  eth::Hash root;
};

outcome run(eth::vm::Fork fork, int64_t gas, eth::BytesView code, eth::BytesView input) {
  eth::state::StateDB st(eth::state::NewMemoryStateDatabase());
  const eth::Address self = account(1), sender = account(2), other = account(3);
  st.SetCode(self, eth::Bytes(code.begin(), code.end()));
  st.SetBalance(self, eth::uint256(1'000'000));
  st.SetBalance(sender, eth::uint256(1'000'000'000));
  st.SetCode(other, eth::Bytes{0x60, 0x01, 0x60, 0x00, 0x55, 0x00});  // SSTORE(0, 1)
  st.SetState(other, eth::uint256(7), eth::uint256(9));
  (void)st.IntermediateRoot(true);
  eth::vm::BlockContext block;
  block.coinbase = account(9);
  block.number = 5'000'000;
  block.time = 1'600'000'000;
  block.difficulty = eth::uint256(131072);
  block.gasLimit = 8'000'000;
  block.getHash = [](uint64_t n) {
    eth::Hash h;
    h[31] = uint8_t(n);
    return h;
  };
  eth::vm::TxContext tx{sender, eth::uint256(1)};
  eth::vm::EVM evm(block, tx, st, fork);
  outcome out{evm.Call(sender, self, input, gas, eth::uint256(3)), {}};
  auto root = st.IntermediateRoot(fork >= eth::vm::Fork::EIP158);
  if (!root) std::abort();  // a memory database cannot fail
  out.root = *root;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const auto fork = static_cast<eth::vm::Fork>(data[0] % eth::vm::kForkCount);
  const int64_t gas = ((int64_t{data[1]} << 16) | (int64_t{data[2]} << 8) | data[3]) % 2'000'000;
  // The byte after the gas splits the rest into code and call data.
  const size_t rest = size - 5, split = rest ? data[4] % (rest + 1) : 0;
  const eth::BytesView code(data + 5, rest - split), input(data + 5 + (rest - split), split);
  const outcome a = run(fork, gas, code, input);
  if (a.result.gasLeft < 0 || a.result.gasLeft > gas) std::abort();
  const outcome b = run(fork, gas, code, input);
  if (a.result.status != b.result.status || a.result.gasLeft != b.result.gasLeft ||
      a.result.output != b.result.output || a.root != b.root)
    std::abort();
  return 0;
}
