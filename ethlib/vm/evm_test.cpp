/*
 * Checks the EVM by running short hex programs under chosen rule sets and comparing status,
 * output, gas, refund and storage with expected numbers. Most tests go through execute, which
 * installs the code at one fixed address and runs it with ExecuteCode, so no outer snapshot or
 * value transfer disturbs the figures. Tests that need a second contract or earlier storage
 * prepare a StateDB first and pass it in. The depth test uses EVM::Call on a thread with a set
 * stack size, and the last test reads the opcode tables without running code.
 */
#include "ethlib/vm/evm.h"

#include <pthread.h>

#include <functional>

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"
#include "ethlib/core/types/contract_address.h"
#include "ethlib/vm/opcodes.h"

namespace eth::vm {
namespace {

Address addr(uint8_t n) {
  Address a;
  a[19] = n;
  return a;
}
Bytes hex(const char* s) { return FromHexLoose(s).value(); }

// The gas used is the limit minus what is left, before any refund, so a frame that burns all its
// gas reports the whole limit.
struct Run {
  ExecResult r;
  int64_t used;
};

// Runs code as the recipient's code in a fresh world, optionally after setup.
Run execute(Fork fork, const Bytes& code, int64_t gas = 1'000'000, state::StateDB* st = nullptr) {
  // The local world serves only when the caller passes none. A passed world is modified and can be
  // inspected afterwards, as the refund and storage checks do.
  state::StateDB local;
  state::StateDB& s = st ? *st : local;
  const Address self = addr(0xaa);
  // Replaces whatever balance the caller had set for this address with 1.
  s.SetBalance(self, 1);
  s.SetCode(self, code);
  EVM evm(BlockContext{}, TxContext{}, s, fork);
  Message m;
  m.gas = gas;
  m.recipient = self;
  m.codeAddress = self;
  m.sender = addr(0xca);
  ExecResult r = evm.ExecuteCode(m, code);
  return {r, gas - r.gasLeft};
}

// Each row pins one rule at the fork where it holds, often paired with a row on the other side of
// the change. Gas sums follow the instructions: "add and return" is five pushes (15), ADD (3),
// MSTORE (3) and one new memory word (3), 24 in all. Programs without a STOP end successfully when
// they run off their last byte.
TEST(EVMTest, ProgramsPerRuleSet) {
  struct Case {
    const char* what;
    Fork fork;
    const char* code;
    ExecStatus status;
    const char* output;
    // In the EXP rows the exponent 0x0100 takes two bytes, so the byte price of 10 or 50 counts
    // twice. In the quadratic row, a word written at offset 262144 makes memory 8193 words long.
    int64_t used;  // -1: not checked
  } cases[] = {
      {"add and return", Fork::Frontier, "600160020160005260206000f3", ExecStatus::Success,
       "0000000000000000000000000000000000000000000000000000000000000003", 24},
      {"stack underflow", Fork::Frontier, "01", ExecStatus::StackUnderflow, "", 1'000'000},
      {"jump into push data", Fork::Frontier, "60035660005b", ExecStatus::BadJumpDestination, "", -1},
      {"jump to jumpdest", Fork::Frontier, "6004565b5b00", ExecStatus::Success, "", 3 + 8 + 1},
      {"REVERT undefined before Byzantium", Fork::EIP158, "60006000fd", ExecStatus::InvalidInstruction, "", -1},
      {"REVERT keeps gas and output", Fork::Byzantium, "602a60005260206000fd", ExecStatus::Revert,
       "000000000000000000000000000000000000000000000000000000000000002a", 18},
      {"SHL undefined in Byzantium", Fork::Byzantium, "600160011b", ExecStatus::InvalidInstruction, "", -1},
      {"SHL in Constantinople", Fork::Constantinople, "600160041b60005260206000f3", ExecStatus::Success,
       "0000000000000000000000000000000000000000000000000000000000000010", -1},
      {"SAR of a negative number", Fork::Petersburg,
       "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0060081d60005260206000f3",
       ExecStatus::Success, "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", -1},
      {"EXP byte price before EIP-158", Fork::EIP150, "61010060020a", ExecStatus::Success, "", 3 + 3 + 10 + 20},
      {"EXP byte price from EIP-158", Fork::EIP158, "61010060020a", ExecStatus::Success, "", 3 + 3 + 10 + 100},
      {"SLOAD repriced by EIP-150", Fork::EIP150, "600054", ExecStatus::Success, "", 3 + 200},
      {"SLOAD before EIP-150", Fork::Homestead, "600054", ExecStatus::Success, "", 3 + 50},
      {"memory expansion is quadratic", Fork::Frontier, "6000620400005200", ExecStatus::Success, "",
       3 + 3 + 3 + (3 * 8193 + 8193ll * 8193 / 512)},
      {"huge memory offset runs out of gas", Fork::Frontier, "60007fff0000000000000000000000000000000000000000000000000000000000000052",
       ExecStatus::OutOfGas, "", 1'000'000},
      {"RETURNDATACOPY of nothing is fine", Fork::Byzantium, "6000600060003e", ExecStatus::Success, "", -1},
      {"RETURNDATACOPY past the end", Fork::Byzantium, "6001600060003e", ExecStatus::ReturnDataOutOfBounds,
       "", 1'000'000},
  };
  for (const auto& tc : cases) {
    auto run = execute(tc.fork, hex(tc.code));
    EXPECT_EQ(run.r.status, tc.status) << tc.what;
    EXPECT_EQ(Hex(run.r.output), tc.output) << tc.what;
    if (tc.used >= 0) EXPECT_EQ(run.used, tc.used) << tc.what;
  }
}

// EIP-1283's own table: the code stores twice or three times into slot 0 whose value at the
// start of the transaction is `original`.
TEST(EVMTest, NetGasMeteringFollowsEip1283Table) {
  // Each store needs two pushes (6 gas). Storing 1 then 0 over an original 0 costs 12 + 20000 +
  // 200 = 20212 and refunds 19800, since the slot is back at its original value. The last row goes
  // 1, 0, 1, 0: it costs 18 + 5000 + 200 + 5000 = 10218, and its refund is 15000 - 15000 + 4800 +
  // 15000 = 19800.
  struct Case {
    const char* code;
    int64_t used;
    uint64_t refund;
    uint64_t original;
  } cases[] = {
      {"60006000556000600055", 412, 0, 0},      {"60006000556001600055", 20212, 0, 0},
      {"60016000556000600055", 20212, 19800, 0}, {"60016000556002600055", 20212, 0, 0},
      {"60016000556001600055", 20212, 0, 0},    {"60006000556000600055", 5212, 15000, 1},
      {"60006000556001600055", 5212, 4800, 1},  {"60006000556002600055", 5212, 0, 1},
      {"60026000556000600055", 5212, 15000, 1}, {"60026000556003600055", 5212, 0, 1},
      {"60026000556001600055", 5212, 4800, 1},  {"60026000556002600055", 5212, 0, 1},
      {"60016000556000600055", 5212, 15000, 1}, {"60016000556002600055", 5212, 0, 1},
      {"60016000556001600055", 412, 0, 1},      {"600160005560006000556001600055", 40218, 19800, 0},
      {"600060005560016000556000600055", 10218, 19800, 1},
  };
  for (const auto& tc : cases) {
    state::StateDB st;
    st.SetBalance(addr(0xaa), 1);
    st.SetState(addr(0xaa), 0, tc.original);
    // Closes the setup as an earlier transaction, so the seeded value counts as the original one.
    // Without it the slot would look already changed and the prices would differ.
    st.Finalise(true);
    auto run = execute(Fork::Constantinople, hex(tc.code), 1'000'000, &st);
    EXPECT_TRUE(run.r.ok()) << tc.code;
    EXPECT_EQ(run.used, tc.used) << tc.code << " original " << tc.original;
    // The refund is only accumulated in the state; it is not taken off the gas used.
    EXPECT_EQ(st.GetRefund(), tc.refund) << tc.code << " original " << tc.original;
  }
}

// Both forks must charge by the old rule: four pushes (12) + 20000 + 5000 = 25012. The same code
// under Constantinople costs 20212 in the table above.
TEST(EVMTest, PetersburgWithdrawsNetGasMetering) {
  for (Fork f : {Fork::Byzantium, Fork::Petersburg}) {
    state::StateDB st;
    // 0 -> 1 -> 0: a fresh slot set (20000) and cleared (5000, refund 15000).
    auto run = execute(f, hex("60016000556000600055"), 1'000'000, &st);
    EXPECT_EQ(run.used, 25012) << ForkName(f);
    EXPECT_EQ(st.GetRefund(), 15000u) << ForkName(f);
  }
}

// AddressSanitizer pads every frame with guard zones, several times the frame itself; the
// frames it checks are not the ones the node runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSanitizerStackFactor = 4;
#else
constexpr size_t kSanitizerStackFactor = 1;
#endif

// Runs fn on a thread with the usual 8 MiB stack: 1024 nested frames must fit in it, since
// the node executes transactions on ordinary threads.
void withBigStack(std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Must be set before the thread is created, because the size is fixed at creation.
  pthread_attr_setstacksize(&attr, (size_t(8) << 20) * kSanitizerStackFactor);
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, &attr, [](void* p) -> void* {
              (*static_cast<std::function<void()>*>(p))();
              return nullptr;
            }, &fn), 0);
  // The thread holds a pointer to fn, a parameter of this function, so the join must finish before
  // returning.
  pthread_join(th, nullptr);
}

// Each frame adds 1 to the slot before calling itself. The call at depth 1025 is refused and
// merely pushes 0, so the deepest frame stops normally and no increment is rolled back.
TEST(EVMTest, CallDepthStopsAt1024) {
  withBigStack([] {
    state::StateDB st;
    const Address self = addr(0xaa);
    // slot0 += 1; CALL(gas, self, 0, 0, 0, 0, 0)
    Bytes code = hex("6001600054016000556000600060006000600030" "5a" "f1" "00");
    st.SetCode(self, code);
    // Each frame forwards all but a 64th of its gas, so plenty is needed to reach the bottom.
    EVM evm(BlockContext{}, TxContext{}, st, Fork::EIP150);
    // After 1024 cuts of one 64th, 100 trillion gas still leaves about 10 million at the bottom,
    // so depth and not gas ends the recursion.
    auto r = evm.Call(addr(0xca), self, {}, 100'000'000'000'000, 0);
    EXPECT_TRUE(r.ok());
    // The transaction's own frame plus 1024 nested ones.
    EXPECT_EQ(st.GetState(self, 0), uint256(1025));
  });
}

// The program asks for far more gas than it has. Under EIP-150 such a request is capped at the
// allowed share instead of failing.
TEST(EVMTest, CallPassesAllButOne64th) {
  state::StateDB st;
  const Address callee = addr(0xbb);
  st.SetCode(callee, hex("5a60005260206000f3"));  // returns GAS
  // CALL(0xffff..., callee, 0, 0, 0, 0, 32) then return the word it wrote.
  Bytes code = hex("60206000600060006000" "60bb" "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                   "f15060206000f3");
  auto run = execute(Fork::EIP150, code, 100'000, &st);
  ASSERT_TRUE(run.r.ok());
  // Before the call: 100000 - 7 pushes*3 - 700 - memory 3 = 99276 left; 63/64 of that goes on.
  int64_t avail = 100'000 - 7 * 3 - 700 - 3;
  // 99276 / 64 rounds down to 1551, so 97725 is passed on.
  int64_t passed = avail - avail / 64;
  // GAS reports what is left after its own price of 2, so the callee returns 97723.
  EXPECT_EQ(uint256::FromBigEndian(run.r.output), uint256(uint64_t(passed - 2)));
}

TEST(EVMTest, StaticCallForbidsStateChanges) {
  state::StateDB st;
  const Address callee = addr(0xbb);
  st.SetCode(callee, hex("6001600055"));  // SSTORE
  // STATICCALL(gas, callee, 0, 0, 0, 0) and return the success flag.
  Bytes code = hex("6000600060006000" "60bb" "5a" "fa" "60005260206000f3");
  auto run = execute(Fork::Byzantium, code, 100'000, &st);
  // The outer frame must survive the failed inner one. The callee burns all it was given, but the
  // 64th held back, about 1550 gas, pays for storing and returning the flag.
  ASSERT_TRUE(run.r.ok());
  EXPECT_EQ(uint256::FromBigEndian(run.r.output), uint256(0));
  // The flag alone would not show that the slot stayed unwritten.
  EXPECT_EQ(st.GetState(callee, 0), uint256(0));
}

// The address depends on sender, salt and init code but not on the nonce, so both creations aim at
// the same one. Empty init code still leaves an account with nonce 1, and that makes the second
// attempt collide and yield 0.
TEST(EVMTest, Create2AddressAndCollision) {
  state::StateDB st;
  const Address sender = addr(0xaa);
  // CREATE2(value 0, offset 0, size 0, salt 0) twice; return [first address, second result].
  Bytes code = hex("6000600060006000f5" "60005260006000600060" "00f5" "60205260406000f3");
  auto run = execute(Fork::Constantinople, code, 1'000'000, &st);
  ASSERT_TRUE(run.r.ok()) << StatusText(run.r.status);
  // The sender is the address execute runs the code at; the empty last argument matches the size 0
  // given to CREATE2.
  Address want = CreateAddress2(sender, Hash(), {});
  // The first word holds the address right-aligned, in its last 20 bytes.
  EXPECT_EQ(Address::FromView(BytesView(run.r.output).subspan(0, 32)), want);
  EXPECT_TRUE(uint256::FromBigEndian(BytesView(run.r.output).subspan(32, 32)).IsZero());
}

TEST(EVMTest, OpcodeTableIntroducesEachInstructionOnce) {
  struct Case {
    uint8_t op;
    Fork since;
  } cases[] = {{DELEGATECALL, Fork::Homestead}, {REVERT, Fork::Byzantium},
               {RETURNDATASIZE, Fork::Byzantium}, {STATICCALL, Fork::Byzantium},
               {SHL, Fork::Constantinople}, {EXTCODEHASH, Fork::Constantinople},
               {CREATE2, Fork::Constantinople}, {ADD, Fork::Frontier}};
  for (const auto& tc : cases) {
    // Walks the whole fork range, so an instruction that appears too early or vanishes in a later
    // fork fails too. This relies on Fork values being ordered by time.
    for (int f = 0; f < kForkCount; ++f)
      EXPECT_EQ(OpTableFor(Fork(f))[tc.op].defined, Fork(f) >= tc.since) << OpName(tc.op) << " " << f;
  }
  EXPECT_FALSE(OpTableFor(Fork::Petersburg)[INVALID].defined);
  // These are the base prices before value or memory charges; the 700 is the amount subtracted in
  // CallPassesAllButOne64th.
  EXPECT_EQ(OpTableFor(Fork::Homestead)[CALL].gas, 40);
  EXPECT_EQ(OpTableFor(Fork::EIP150)[CALL].gas, 700);
}

}  // namespace
}  // namespace eth::vm
