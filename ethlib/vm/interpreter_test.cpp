// Checks made per block: the block layout of the analysis, and runs where a block's combined
// check would give a different answer from the instruction-by-instruction rules unless the
// interpreter falls back to them.

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"
#include "ethlib/vm/analysis.h"
#include "ethlib/vm/evm.h"
#include "ethlib/vm/tracer.h"

namespace eth::vm {
namespace {

Address addr(uint8_t n) {
  Address a;
  a[19] = n;
  return a;
}
Bytes hex(const std::string& s) { return FromHexLoose(s).value(); }

ExecResult execute(Fork fork, const std::string& code, int64_t gas) {
  state::StateDB st;
  Bytes c = hex(code);
  st.SetCode(addr(0xaa), c);
  EVM evm(BlockContext{}, TxContext{}, st, fork);
  Message m;
  m.gas = gas;
  m.recipient = addr(0xaa);
  m.codeAddress = addr(0xaa);
  m.sender = addr(0xca);
  return evm.ExecuteCode(m, c);
}

TEST(AnalysisTest, BlocksStartAtJumpDestsAndAfterBlockEnders) {
  struct Case {
    const char* code;
    uint64_t pc;
    BlockInfo want;
  } cases[] = {
      // PUSH1 1, PUSH1 2, ADD, STOP: one block needing nothing, growing by two.
      {"6001600201"
       "00",
       0,
       {9, 0, 1022}},
      // ADD POP: needs two items, never grows.
      {"0150", 0, {5, 2, 1022}},
      // JUMPI splits: the block after it starts at 1 and holds the implicit STOP.
      {"57"
       "6001",
       1,
       {3, 0, 1023}},
      // A JUMPDEST reached by falling through starts a block that covers it.
      {"6001"
       "5b"
       "6002",
       2,
       {1 + 3, 0, 1023}},
      // GAS ends its block: the next one starts after it.
      {"5a"
       "6001",
       1,
       {3, 0, 1023}},
      // An instruction the rule set lacks (PUSH0 before Shanghai) never passes the block check.
      {"6001"
       "5f",
       0,
       {}},
  };
  for (const auto& tc : cases) {
    auto a = Analyze(hex(tc.code), Fork::London);
    const BlockInfo& b = a->blocks[tc.pc];
    EXPECT_EQ(b.gas, tc.want.gas) << tc.code;
    EXPECT_EQ(b.stackMin, tc.want.stackMin) << tc.code;
    EXPECT_EQ(b.stackSpan, tc.want.stackSpan) << tc.code;
  }
}

TEST(AnalysisTest, StaticGasAfterStopsAtTheBlockEnd) {
  // PUSH1 0, MLOAD, PUSH1 1, ADD, JUMPDEST, PUSH1 2
  auto a = Analyze(hex("600051600101"
                       "5b"
                       "6002"),
                   Fork::London);
  EXPECT_EQ(StaticGasAfter(*a, 2), 6u);  // after MLOAD: PUSH1, ADD; not the JUMPDEST's block
  EXPECT_EQ(StaticGasAfter(*a, 0), 9u);
  auto b = Analyze(hex("5a6001"), Fork::London);
  EXPECT_EQ(StaticGasAfter(*b, 0), 0u);  // GAS ends its block
}

TEST(InterpreterTest, FailuresInsideABlockKeepTheirOrder) {
  struct Case {
    const char* what;
    const char* code;
    int64_t gas;
    ExecStatus want;
  } cases[] = {
      // Too little gas for the block, but the underflow at ADD comes first.
      {"underflow before gas",
       "6001"
       "01"
       "6000600060006000600060006000",
       10, ExecStatus::StackUnderflow},
      // The block's static gas alone fits, with the expansion of MSTORE it does not; run in
      // order, MSTORE is paid and RETURNDATACOPY fails on its bounds before gas runs out.
      {"bounds after expansion",
       "600160005"
       "2"
       "600160006000"
       "3e"
       "60006000600060006000600060006000600060006000",
       55, ExecStatus::ReturnDataOutOfBounds},
      // The same with gas for everything up to the copy's bounds check only.
      {"bounds at the last gas",
       "600160005"
       "2"
       "600160006000"
       "3e"
       "6000",
       24, ExecStatus::ReturnDataOutOfBounds},
  };
  for (const auto& tc : cases) {
    auto r = execute(Fork::Cancun, tc.code, tc.gas);
    EXPECT_EQ(r.status, tc.want) << tc.what << ": " << StatusText(r.status);
  }
}

TEST(InterpreterTest, StackOverflowAtTheInstructionThatOverflows) {
  std::string pushes;
  for (int i = 0; i < 1025; ++i) pushes += "6000";
  EXPECT_EQ(execute(Fork::Cancun, pushes, 1'000'000).status, ExecStatus::StackOverflow);
  // With gas for 1000 pushes only, gas runs out first.
  EXPECT_EQ(execute(Fork::Cancun, pushes, 3000).status, ExecStatus::OutOfGas);
}

TEST(InterpreterTest, GasReadsTheExactGasLeft) {
  // PUSH1 0, MLOAD (expands one word), POP, GAS, then store and return it; more code after GAS
  // that entering its block must not have charged yet.
  const int64_t gas = 100000;
  auto r = execute(Fork::Cancun,
                   "600051505a"
                   "60005260206000f3",
                   gas);
  ASSERT_TRUE(r.ok()) << StatusText(r.status);
  EXPECT_EQ(uint256::FromBigEndian(r.output), uint256(uint64_t(gas - 3 - 6 - 2 - 2)));
}

TEST(InterpreterTest, PushReadsItsImmediateAtTheCodeEdges) {
  // PUSH32 of 32 distinct bytes, and a PUSH2 cut short by the end of the code (reads zeros).
  std::string imm;
  for (int i = 1; i <= 32; ++i) imm += Hex(Bytes{uint8_t(i)});
  auto r = execute(Fork::Cancun, "7f" + imm + "60005260206000f3", 100000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Hex(r.output), imm);
  auto a = Analyze(hex("61ab"), Fork::Cancun);
  EXPECT_EQ(a->blocks[0].gas, 3u);
}

// Counts the steps a tracer sees: every instruction, with the gas left before it.
struct StepRecorder : Tracer {
  std::vector<std::pair<uint8_t, int64_t>> steps;
  void CaptureEnter(const Message&) override {}
  void CaptureExit(const Message&, const ExecResult&) override {}
  void CaptureState(Host&, const StepState& s) override { steps.emplace_back(s.op, s.gas); }
};

TEST(InterpreterTest, TracerSeesEveryInstructionWithItsGas) {
  StepRecorder rec;
  ScopedTracer scope(&rec);
  // PUSH1 4, JUMP, INVALID, JUMPDEST, PUSH1 1, STOP
  auto r = execute(Fork::Cancun, "600456fe5b600100", 1000);
  ASSERT_TRUE(r.ok());
  std::vector<std::pair<uint8_t, int64_t>> want = {
      {0x60, 1000}, {0x56, 997}, {0x5b, 989}, {0x60, 988}, {0x00, 985}};
  EXPECT_EQ(rec.steps, want);
}

}  // namespace
}  // namespace eth::vm
