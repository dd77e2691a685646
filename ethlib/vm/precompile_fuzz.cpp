// libFuzzer entry: the precompiled contracts 1 to 8 on any input under any rule set. The first
// byte picks the contract and the rule set; the gas price and the result must be the same on a
// second call, and an empty input is as good as any other.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ethlib/vm/precompiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  eth::Address addr;
  addr[19] = uint8_t(1 + data[0] % 8);
  const auto fork = static_cast<eth::vm::Fork>((data[0] / 8) % eth::vm::kForkCount);
  const eth::vm::Precompile* p = eth::vm::FindPrecompile(addr, fork);
  if (p == nullptr) return 0;
  const eth::BytesView in = size > 1 ? eth::BytesView(data + 1, size - 1) : eth::BytesView();
  const uint64_t gas = p->gas(in, fork);
  // Pricing comes before running: inputs priced beyond any block's gas are never run.
  if (gas > 100'000'000) return 0;
  auto a = p->run(in);
  auto b = p->run(in);
  if (a.has_value() != b.has_value() || (a && *a != *b) || p->gas(in, fork) != gas) std::abort();
  return 0;
}
