/*
 * Tests the process helpers. Code that ends the process cannot run inside the test itself, so the
 * trap is exercised in a second copy of this binary, selected by a filter and an environment
 * variable, and the panics run as death tests. Formatting and random draws are checked directly.
 */
#include "common/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <set>

#include "common/subprocess_for_test.h"
#include "ethlib/common/error.h"

namespace orvane::common {
namespace {

// When the test binary is re-run as a child with ORVANE_TRAP_CHILD set, this test becomes the
// program under test: it blocks in TrapSignal.
TEST(TrapSignalChild, Run) {
  const char* mode = std::getenv("ORVANE_TRAP_CHILD");
  if (mode == nullptr) GTEST_SKIP() << "only runs as the child of the TrapSignal tests";
  std::fflush(stdout);
  if (std::string(mode) == "callback") {
    // The callback writes its 13 bytes directly and returns; the trap then ends the process, so
    // the call below is reached only in the other mode.
    TrapSignal([] { ::write(STDOUT_FILENO, "callback ran\n", 13); });
  }
  TrapSignal();
}

TEST(TrapSignal, InterruptPrintsLineCallsCallbackOnceAndExitsWithStatusOne) {
  struct Case {
    const char* mode;
    const char* wantOut;
  };
  const Case cases[] = {
      {"callback", "captured interrupt, exiting...\ncallback ran\n"},
      {"none", "captured interrupt, exiting...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    testing::Process p({testing::SelfExe(), "--gtest_filter=TrapSignalChild.Run"},
                       {{"ORVANE_TRAP_CHILD", c.mode}});
    // The signal must not be sent before the child has registered for it: the default action of
    // SIGINT would kill the child without any output.
    ASSERT_TRUE(p.WaitForHandler(SIGINT));
    p.Signal(SIGINT);
    auto r = p.Wait();
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.status, 1);
    // gtest prints its own banner first; the trap's lines end the output.
    ASSERT_GE(r.out.size(), std::string(c.wantOut).size());
    // Only the tail is compared. The size check above keeps the subtraction from wrapping below
    // zero on short output.
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(c.wantOut).size()), c.wantOut) << r.out;
  }
}

TEST(PanicDeathTest, SanityAndCrisisEndTheProcessWithTheirWording) {
  EXPECT_DEATH(PanicSanity("The service cannot be reset"),
               "Panicked on a Sanity Check: The service cannot be reset");
  EXPECT_DEATH(PanicSanity(eth::Error("bad address")), "Panicked on a Sanity Check: bad address");
  EXPECT_DEATH(PanicCrisis(std::string("no random source")),
               "Panicked on a Crisis: no random source");
  EXPECT_DEATH(PanicSanity(42), "Panicked on a Sanity Check: 42");
}

TEST(Fmt, FormatsPrintfStyleIncludingLongOutput) {
  EXPECT_EQ(Fmt("Starting %s", "VantorServer"), "Starting VantorServer");
  EXPECT_EQ(Fmt("%d-%x-%X", 10, 255, 255), "10-ff-FF");
  EXPECT_EQ(Fmt("%s", ""), "");
  // The output is 5002 characters long, which shows that the result is not cut to a fixed buffer.
  std::string big(5000, 'a');
  EXPECT_EQ(Fmt("<%s>", big.c_str()), "<" + big + ">");
}

TEST(Random, SeedIsBigEndianAndDrawsDiffer) {
  const uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(SeedFromBytes(b), 0x0102030405060708ull);
  SeedRandom();
  std::set<uint64_t> seen;
  for (int i = 0; i < 8; ++i) seen.insert(RandUint64());
  // The set drops duplicates, so more than one entry means that at least two of the eight draws
  // differed.
  EXPECT_GT(seen.size(), 1u);
  for (int i = 0; i < 100; ++i) {
    auto v = RandIntn(3);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 3);
  }
}

}  // namespace
}  // namespace orvane::common
