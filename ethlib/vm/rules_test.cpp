// The rule sets after Petersburg, the memory bounds, cancellation, the analysis and its cache,
// and the checks the interpreter makes per block: runs where a block's combined check would
// give a different answer from the instruction-by-instruction rules unless the interpreter
// falls back to them.

#include <cstring>

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"
#include "ethlib/vm/analysis.h"
#include "ethlib/vm/evm.h"
#include "ethlib/vm/memory.h"
#include "ethlib/vm/opcodes.h"
#include "ethlib/vm/tracer.h"

namespace eth::vm {
namespace {

Address addr(uint8_t n) {
  Address a;
  a[19] = n;
  return a;
}
Bytes hex(const std::string& s) { return FromHexLoose(s).value(); }

struct Run {
  ExecResult r;
  int64_t used;
};

// Calls code installed at 0xaa from 0xca, as a transaction's own message would.
Run call(Fork fork, const Bytes& code, state::StateDB& st, int64_t gas = 1'000'000,
         BlockContext block = {}) {
  st.SetBalance(addr(0xaa), 7);
  st.SetCode(addr(0xaa), code);
  EVM evm(block, TxContext{}, st, fork);
  auto r = evm.Call(addr(0xca), addr(0xaa), {}, gas, 0);
  return {r, gas - r.gasLeft};
}
Run call(Fork fork, const std::string& code, int64_t gas = 1'000'000, BlockContext block = {}) {
  state::StateDB st;
  return call(fork, hex(code), st, gas, block);
}

uint256 word(const ExecResult& r) { return uint256::FromBigEndian(r.output); }

TEST(RuleSetTest, InstructionsArriveWithTheirRuleSet) {
  struct Case {
    uint8_t op;
    Fork since;
  } cases[] = {{CHAINID, Fork::Istanbul}, {SELFBALANCE, Fork::Istanbul}, {BASEFEE, Fork::London},
               {PUSH0, Fork::Shanghai},   {TLOAD, Fork::Cancun},         {TSTORE, Fork::Cancun},
               {MCOPY, Fork::Cancun},     {BLOBHASH, Fork::Cancun},      {BLOBBASEFEE, Fork::Cancun}};
  for (const auto& tc : cases)
    for (int f = 0; f < kForkCount; ++f)
      EXPECT_EQ(OpTableFor(Fork(f))[tc.op].defined, Fork(f) >= tc.since) << OpName(tc.op) << " " << f;
}

TEST(RuleSetTest, StaticGasPerRuleSet) {
  struct Case {
    uint8_t op;
    Fork fork;
    int gas;
  } cases[] = {{SLOAD, Fork::Petersburg, 200}, {SLOAD, Fork::Istanbul, 800}, {SLOAD, Fork::Berlin, 100},
               {BALANCE, Fork::Istanbul, 700}, {BALANCE, Fork::Berlin, 100},
               {EXTCODEHASH, Fork::Istanbul, 700}, {CALL, Fork::Berlin, 100}, {PUSH0, Fork::Shanghai, 2}};
  for (const auto& tc : cases) EXPECT_EQ(OpTableFor(tc.fork)[tc.op].gas, tc.gas) << OpName(tc.op);
}

TEST(RuleSetTest, ContextInstructions) {
  BlockContext b;
  b.chainId = 5;
  b.baseFee = 7;
  b.difficulty = 9;
  b.prevRandao[31] = 0x42;
  struct Case {
    Fork fork;
    const char* code;  // leaves one word in memory 0 and returns it
    uint64_t want;
  } cases[] = {
      {Fork::Istanbul, "46", 5},         // CHAINID
      {Fork::Istanbul, "47", 7},         // SELFBALANCE
      {Fork::London, "48", 7},           // BASEFEE
      {Fork::London, "44", 9},           // DIFFICULTY
      {Fork::Paris, "44", 0x42},         // PREVRANDAO
      {Fork::Shanghai, "5f", 0},         // PUSH0
      {Fork::Cancun, "602a60015d60015c", 42},  // TSTORE then TLOAD
  };
  for (const auto& tc : cases) {
    auto run = call(tc.fork, std::string(tc.code) + "60005260206000f3", 1'000'000, b);
    ASSERT_TRUE(run.r.ok()) << tc.code << " " << StatusText(run.r.status);
    EXPECT_EQ(word(run.r), uint256(tc.want)) << tc.code;
  }
}

TEST(RuleSetTest, McopyCopiesOverlappingRanges) {
  // mem[0..32) = 0x0102..; MCOPY(dst 1, src 0, len 31); return mem[0..32).
  std::string init = "7f0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20600052";
  auto run = call(Fork::Cancun, init + "601f60006001" "5e" "60206000f3");
  ASSERT_TRUE(run.r.ok()) << StatusText(run.r.status);
  EXPECT_EQ(Hex(run.r.output), "0101020304050607" "08090a0b0c0d0e0f" "1011121314151617" "18191a1b1c1d1e1f");
}

TEST(RuleSetTest, TransientStorageIsForbiddenInStaticCalls) {
  state::StateDB st;
  st.SetCode(addr(0xbb), hex("600160005d"));  // TSTORE(0, 1)
  // STATICCALL(gas, 0xbb, 0, 0, 0, 0) and return the success flag.
  auto run = call(Fork::Cancun, hex("600060006000600060bb5afa60005260206000f3"), st);
  ASSERT_TRUE(run.r.ok());
  EXPECT_EQ(word(run.r), uint256(0));
}

TEST(RuleSetTest, ColdAndWarmAccess) {
  // SLOAD(0) twice: cold 2100 then warm 100, plus two PUSH1 and a POP each.
  auto sload = call(Fork::Berlin, "6000545060005450");
  EXPECT_EQ(sload.used, 3 + 2100 + 2 + 3 + 100 + 2);
  // BALANCE of 0xbb twice: cold 2600 then warm 100.
  auto bal = call(Fork::Berlin, "60bb315060bb3150");
  EXPECT_EQ(bal.used, 3 + 2600 + 2 + 3 + 100 + 2);
  // Under Istanbul both reads cost 800 / 700.
  EXPECT_EQ(call(Fork::Istanbul, "6000545060005450").used, 2 * (3 + 800 + 2));
}

// EIP-2929 slot warmth across frames and transactions. The probe at 0xbb measures what its own
// SLOAD(0) costs (GAS before and after) and returns or reverts with it: 2107 cold, 107 warm.
constexpr const char* kProbeReturns = "5a600054505a900360005260206000f3";
constexpr const char* kProbeReverts = "5a600054505a900360005260206000fd";
constexpr int64_t kColdProbe = 3 + 2100 + 2 + 2, kWarmProbe = 3 + 100 + 2 + 2;
// CALL(gas, 0x<to>, 0, 0, 0, 0, 0), dropping the success flag.
std::string callOnly(const char* to) {
  return std::string("60006000600060006000" "60") + to + "5af150";
}
// The same, then the 32 bytes returned to memory at 32 * word.
std::string callAndKeep(const char* to, int word) {
  return callOnly(to) + "6020" "6000" + (word ? "6020" : "6000") + "3e";
}
constexpr const char* kReturnTwoWords = "60406000f3";

std::pair<uint256, uint256> twoWords(const ExecResult& r) {
  EXPECT_EQ(r.output.size(), 64u);
  if (r.output.size() != 64) return {};
  return {uint256::FromBigEndian(BytesView(r.output.data(), 32)),
          uint256::FromBigEndian(BytesView(r.output.data() + 32, 32))};
}

// A slot warmed in a frame that returns stays warm for the next frame; one warmed in a frame
// that reverts is cold again.
TEST(SlotWarmthTest, RevertedFrameTakesItsWarmthBack) {
  const std::string twice = callAndKeep("bb", 0) + callAndKeep("bb", 1) + kReturnTwoWords;
  for (bool reverts : {false, true}) {
    state::StateDB st;
    st.SetCode(addr(0xbb), hex(reverts ? kProbeReverts : kProbeReturns));
    auto run = call(Fork::Cancun, hex(twice), st);
    ASSERT_TRUE(run.r.ok());
    auto [first, second] = twoWords(run.r);
    EXPECT_EQ(first, uint256(kColdProbe)) << reverts;
    EXPECT_EQ(second, uint256(reverts ? kColdProbe : kWarmProbe)) << reverts;
  }
}

// 0xbb calls the probe at 0xcc, which returns, and then stops or reverts; the outer frame then
// calls the probe itself. The inner frame's success does not keep its warmth through the revert
// of the frame around it.
TEST(SlotWarmthTest, NestedFrameWarmthFollowsTheOutermostRevert) {
  const std::string outer = callOnly("bb") + callAndKeep("cc", 0) + "60206000f3";
  for (bool reverts : {false, true}) {
    state::StateDB st;
    st.SetCode(addr(0xcc), hex(kProbeReturns));
    st.SetCode(addr(0xbb), hex(callOnly("cc") + (reverts ? "60006000fd" : "00")));
    auto run = call(Fork::Berlin, hex(outer), st);
    ASSERT_TRUE(run.r.ok());
    EXPECT_EQ(word(run.r), uint256(reverts ? kColdProbe : kWarmProbe)) << reverts;
  }
}

// Warmth lasts for one transaction; an EIP-2930 list warms a slot before the first instruction.
TEST(SlotWarmthTest, NewTransactionColdAndAccessListWarm) {
  const std::string twice = callAndKeep("bb", 0) + callAndKeep("bb", 1) + kReturnTwoWords;
  state::StateDB st;
  st.SetCode(addr(0xbb), hex(kProbeReturns));
  for (int tx = 0; tx < 2; ++tx) {
    auto run = call(Fork::Cancun, hex(twice), st);
    ASSERT_TRUE(run.r.ok());
    EXPECT_EQ(twoWords(run.r), std::pair(uint256(kColdProbe), uint256(kWarmProbe))) << tx;
    st.Finalise(true);
  }
  EXPECT_TRUE(st.AddSlotToAccessList(addr(0xbb), 0));
  auto listed = call(Fork::Cancun, hex(twice), st);
  ASSERT_TRUE(listed.r.ok());
  EXPECT_EQ(twoWords(listed.r), std::pair(uint256(kWarmProbe), uint256(kWarmProbe)));
}

// SSTORE pays the cold surcharge once per slot and transaction, whether or not the write
// happens in a frame that survives.
TEST(SlotWarmthTest, SstoreColdSurchargeOncePerSlot) {
  // SSTORE(0, 1) twice: 2100 + 20000, then 100, plus four PUSH1.
  auto run = call(Fork::Cancun, "60016000556001600055");
  EXPECT_EQ(run.used, 2100 + 20000 + 100 + 12);
  // SLOAD first warms the slot for the SSTORE after it.
  auto loaded = call(Fork::Cancun, "600054506001600055");
  EXPECT_EQ(loaded.used, 3 + 2100 + 2 + 20000 + 6);
}

// EIP-2200 and its Berlin and London repricing: a fresh slot set and cleared again.
TEST(RuleSetTest, NetGasMeteringPerRuleSet) {
  struct Case {
    Fork fork;
    int64_t used;
    uint64_t refund;
  } cases[] = {{Fork::Istanbul, 20000 + 800 + 12, 19200},
               {Fork::Berlin, 2100 + 20000 + 100 + 12, 19900},
               {Fork::London, 2100 + 20000 + 100 + 12, 19900}};
  for (const auto& tc : cases) {
    state::StateDB st;
    auto run = call(tc.fork, hex("60016000556000600055"), st);
    ASSERT_TRUE(run.r.ok());
    EXPECT_EQ(run.used, tc.used) << ForkName(tc.fork);
    EXPECT_EQ(st.GetRefund(), tc.refund) << ForkName(tc.fork);
  }
  // EIP-2200: SSTORE with no more than the stipend left fails.
  auto low = call(Fork::Istanbul, "6001600055", 2306);
  EXPECT_EQ(low.r.status, ExecStatus::OutOfGas);
}

TEST(RuleSetTest, LondonRejectsCodeStartingWithEF) {
  // Init code returning one byte 0xef: CREATE fails from London on.
  for (Fork f : {Fork::Berlin, Fork::London}) {
    state::StateDB st;
    st.SetBalance(addr(0xca), 1);
    EVM evm(BlockContext{}, TxContext{}, st, f);
    auto r = evm.Create(addr(0xca), hex("60ef60005360016000f3"), 100'000, 0);
    EXPECT_EQ(r.ok(), f < Fork::London) << ForkName(f);
    if (f >= Fork::London) EXPECT_EQ(r.status, ExecStatus::InvalidCode);
  }
}

TEST(RuleSetTest, SelfdestructOnlyDeletesAccountsCreatedInTheTransaction) {
  for (Fork f : {Fork::Shanghai, Fork::Cancun}) {
    state::StateDB st;
    auto run = call(f, hex("60bbff"), st);  // SELFDESTRUCT to 0xbb
    ASSERT_TRUE(run.r.ok());
    EXPECT_EQ(st.HasSuicided(addr(0xaa)), f < Fork::Cancun) << ForkName(f);
    EXPECT_EQ(st.GetBalance(addr(0xbb)), uint256(7)) << ForkName(f);
  }
}

// Offsets and sizes near 2^36 once wrapped the quadratic term to almost nothing.
TEST(MemoryTest, ExpansionPriceNeverWraps) {
  EXPECT_GT(MemoryExpansionCost(0, kMaxMemoryEnd), MemoryExpansionCost(0, uint64_t(1) << 36));
  EXPECT_GT(MemoryExpansionCost(0, kMaxMemoryEnd), uint64_t(1) << 54);
  // off = size = 2^36 in KECCAK256, CALLDATACOPY and RETURN: out of gas even with plenty of gas,
  // and no memory is grown.
  const char* codes[] = {
      "641000000000641000000000" "20",          // KECCAK256(2^36, 2^36)
      "641000000000" "6000" "641000000000" "37",  // CALLDATACOPY(2^36, 0, 2^36)
      "641000000000641000000000" "f3",          // RETURN(2^36, 2^36)
  };
  for (const char* code : codes) {
    auto run = call(Fork::Petersburg, code, int64_t(1) << 40);
    EXPECT_EQ(run.r.status, ExecStatus::OutOfGas) << code;
  }
}

TEST(MemoryTest, MemoryIsZeroWhenTheBufferIsReused) {
  state::StateDB st;
  st.SetCode(addr(0xbb), hex("600051" "60005260206000f3"));  // return MLOAD(0)
  st.SetCode(addr(0xcc), hex("60ff600052" "00"));            // dirty memory word 0, stop
  // Call 0xcc, then 0xbb at the same depth; 0xbb must see zero memory.
  Bytes code = hex("6000600060006000600060cc5af150" "6020600060006000600060bb5af150" "60206000f3");
  auto run = call(Fork::Byzantium, code, st);
  ASSERT_TRUE(run.r.ok());
  EXPECT_EQ(word(run.r), uint256(0));
}

TEST(CancelTest, CancelStopsALoop) {
  state::StateDB st;
  st.SetCode(addr(0xaa), hex("5b600056"));  // JUMPDEST; JUMP(0) forever
  EVM evm(BlockContext{}, TxContext{}, st, Fork::London);
  evm.Cancel();
  auto r = evm.Call(addr(0xca), addr(0xaa), {}, int64_t(1) << 40, 0);
  EXPECT_EQ(r.status, ExecStatus::Cancelled);
  EXPECT_EQ(r.gasLeft, 0);
}

TEST(AnalysisTest, CacheStaysWithinItsBudget) {
  // Distinct 24 KiB contracts, more than the budget holds.
  Bytes code(24576, 0x5b);
  size_t n = kAnalysisCacheBytes / code.size() + 100;
  for (size_t i = 0; i < n; ++i) {
    Hash h;
    std::memcpy(h.data(), &i, sizeof i);
    AnalyzeCached(h, code, Fork::Cancun);
    ASSERT_LE(AnalysisCacheBytes(), kAnalysisCacheBytes);
  }
  Hash h;
  auto a = AnalyzeCached(h, code, Fork::Cancun);
  EXPECT_TRUE(a->IsJumpDest(24575));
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
    auto r = call(Fork::Cancun, tc.code, tc.gas).r;
    EXPECT_EQ(r.status, tc.want) << tc.what << ": " << StatusText(r.status);
  }
}

TEST(InterpreterTest, StackOverflowAtTheInstructionThatOverflows) {
  std::string pushes;
  for (int i = 0; i < 1025; ++i) pushes += "6000";
  EXPECT_EQ(call(Fork::Cancun, pushes, 1'000'000).r.status, ExecStatus::StackOverflow);
  // With gas for 1000 pushes only, gas runs out first.
  EXPECT_EQ(call(Fork::Cancun, pushes, 3000).r.status, ExecStatus::OutOfGas);
}

TEST(InterpreterTest, GasReadsTheExactGasLeft) {
  // PUSH1 0, MLOAD (expands one word), POP, GAS, then store and return it; more code after GAS
  // that entering its block must not have charged yet.
  const int64_t gas = 100000;
  auto r = call(Fork::Cancun,
                   "600051505a"
                   "60005260206000f3",
                   gas).r;
  ASSERT_TRUE(r.ok()) << StatusText(r.status);
  EXPECT_EQ(uint256::FromBigEndian(r.output), uint256(uint64_t(gas - 3 - 6 - 2 - 2)));
}

TEST(InterpreterTest, PushReadsItsImmediateAtTheCodeEdges) {
  // PUSH32 of 32 distinct bytes, and a PUSH2 cut short by the end of the code (reads zeros).
  std::string imm;
  for (int i = 1; i <= 32; ++i) imm += Hex(Bytes{uint8_t(i)});
  auto r = call(Fork::Cancun, "7f" + imm + "60005260206000f3", 100000).r;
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
  auto r = call(Fork::Cancun, "600456fe5b600100", 1000).r;
  ASSERT_TRUE(r.ok());
  std::vector<std::pair<uint8_t, int64_t>> want = {
      {0x60, 1000}, {0x56, 997}, {0x5b, 989}, {0x60, 988}, {0x00, 985}};
  EXPECT_EQ(rec.steps, want);
}

}  // namespace
}  // namespace eth::vm
