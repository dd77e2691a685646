// Precompiles called with no input at all: the input view then has no storage behind it, which
// the padding helpers must not hand to memcpy (the sanitizer builds abort on that).

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"
#include "ethlib/vm/evm.h"
#include "ethlib/vm/precompiles.h"

namespace eth::vm {
namespace {

Address precompileAddress(uint8_t n) {
  Address a;
  a[19] = n;
  return a;
}

TEST(PrecompileInput, EveryPrecompileAcceptsAnEmptyView) {
  for (uint8_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(int(n));
    const Precompile* p = FindPrecompile(precompileAddress(n), Fork::Petersburg);
    ASSERT_NE(p, nullptr);
    const BytesView empty;  // data() is null
    (void)p->gas(empty, Fork::Petersburg);
    auto out = p->run(empty);
    if (n == 1) {
      ASSERT_TRUE(out.has_value());
      EXPECT_TRUE(out->empty()) << "no signature recovers from zeros";
    }
  }
}

// DELEGATECALL to address 1 with no arguments: PUSH1 0, PUSH1 0, CALLDATASIZE, CALLDATASIZE,
// COINBASE x3, EXP (0^0 = 1 with a zero coinbase), PUSH2 0x1000, DELEGATECALL.
TEST(PrecompileInput, EcrecoverWithoutInputFromCode) {
  const Bytes code = FromHexLoose("600060003636414141" "0a" "611000" "f4").value();
  state::StateDB st;
  const Address self = precompileAddress(0xaa);
  st.SetCode(self, code);
  EVM evm(BlockContext{}, TxContext{}, st, Fork::Petersburg);
  Message m;
  m.gas = 100'000;
  m.recipient = self;
  m.codeAddress = self;
  ExecResult r = evm.ExecuteCode(m, code);
  EXPECT_TRUE(r.ok()) << StatusText(r.status);
  EXPECT_EQ(100'000 - r.gasLeft, 3 * 2 + 2 * 2 + 3 * 2 + 10 + 3 + 700 + 3000);
}

TEST(PrecompileInput, PlainCallToEcrecoverWithoutData) {
  state::StateDB st;
  const Address sender = precompileAddress(0xca);
  st.SetBalance(sender, uint256(1));
  EVM evm(BlockContext{}, TxContext{}, st, Fork::Petersburg);
  ExecResult r = evm.Call(sender, precompileAddress(1), BytesView(), 10'000, uint256(0));
  EXPECT_TRUE(r.ok()) << StatusText(r.status);
  EXPECT_TRUE(r.output.empty());
  EXPECT_EQ(r.gasLeft, 10'000 - 3000);
}

}  // namespace
}  // namespace eth::vm
