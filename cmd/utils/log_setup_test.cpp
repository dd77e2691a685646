/*
 * Tests the logging bridge in two ways. The Bridge tests re-run this binary as a child that
 * performs the real set-up, then inspect its standard error through a pipe or a pseudo-terminal.
 * The BridgeLines tests stay in the process, replace the root logger's handler and compare the
 * rendered lines.
 */
#include "cmd/utils/log_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "cmd/utils/flags.h"
#include "common/subprocess_for_test.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/log/logger.h"

namespace orvane::utils {
namespace {

// When re-run as a child with ORVANE_BRIDGE_CHILD=<verbosity>, this test is the program: it
// runs the logging set-up with that verbosity and logs once at each level of the bridge.
TEST(BridgeChild, Run) {
  // The variable is both the switch and the argument: without it the test skips itself in a normal
  // run, and with it the value becomes the --verbosity argument.
  const char* v = std::getenv("ORVANE_BRIDGE_CHILD");
  if (v == nullptr) GTEST_SKIP() << "only runs as the child of the bridge tests";
  cli::App app;
  app.flags = OrvaneFlags();
  app.action = [](const cli::Context& ctx) -> eth::Status {
    if (auto st = orvane::utils::Setup(ctx); !st) return st;
    auto l = NewAmbrelEthereumProxyLogger()->With("module", "vantor-server");
    (void)l->Debug("bridge debug", "impl", "VantorServer");
    (void)l->Info("bridge info", "impl", "VantorServer");
    (void)l->Error("bridge error", "impl", "VantorServer");
    return {};
  };
  ASSERT_TRUE(app.Run({"orvane", "--verbosity", v}, std::cout).has_value());
  // _exit does not flush stdio buffers, so they have to be flushed first.
  std::fflush(nullptr);
  ::_exit(0);  // keep gtest's summary out of the captured streams
}

std::string logLines(const std::string& verbosity,
                     const std::map<std::string, std::string>& env = {}) {
  // The caller's map is copied so that the child's verbosity can be added to it.
  auto e = env;
  e["ORVANE_BRIDGE_CHILD"] = verbosity;
  testing::Process p({testing::SelfExe(), "--gtest_filter=BridgeChild.Run"}, e);
  auto r = p.Wait();
  EXPECT_EQ(r.status, 0);
  return r.err;
}

TEST(Bridge, VerbositySelectsWhichBridgeLinesAreWritten) {
  struct Case {
    const char* verbosity;
    bool debug, info, error;
  };
  // Error is written from verbosity 1, info from 3 and debug from 4, so 2 gives the same lines as
  // 1. A verbosity of -1 is expected to let all three through.
  const Case cases[] = {
      {"0", false, false, false}, {"1", false, false, true}, {"2", false, false, true},
      {"3", false, true, true},   {"4", true, true, true},   {"5", true, true, true},
      {"-1", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbosity);
    std::string err = logLines(c.verbosity, {{"TERM", "xterm"}});
    EXPECT_EQ(err.find("bridge debug") != std::string::npos, c.debug) << err;
    EXPECT_EQ(err.find("bridge info") != std::string::npos, c.info) << err;
    EXPECT_EQ(err.find("bridge error") != std::string::npos, c.error) << err;
    // Standard error is a pipe here: never colour, whatever TERM says.
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
  }
  std::string err = logLines("3");
  // The message is padded to 40 columns and followed by a space: "bridge info" has 11 characters,
  // so 30 spaces come before the first pair.
  EXPECT_NE(
      err.find(
          "] bridge info                              module=vantor-server impl=VantorServer\n"),
      std::string::npos)
      << err;
  // rfind with position 0 matches only at the start. Debug is filtered out at verbosity 3, so the
  // info line has to be the first output.
  EXPECT_EQ(err.rfind("INFO [", 0), 0u) << err;
}

// runOnTerminal runs the bridge child with standard error on a pseudo-terminal.
std::string runOnTerminal(const char* term) {
  // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // The text returned here contains none of the expected log output, so the caller's checks fail
  // and print it as the reason.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pty";
  // ptsname returns a pointer to storage it may reuse, so the name is copied at once.
  std::string slave = ::ptsname(master);
  std::string self = testing::SelfExe();
  pid_t pid = ::fork();
  if (pid == 0) {
    int s = ::open(slave.c_str(), O_RDWR);
    // Only standard error goes to the terminal; input and output go to /dev/null, so gtest's own
    // output does not mix with the log lines.
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(s, 2);
    ::setenv("ORVANE_BRIDGE_CHILD", "3", 1);
    // A null term means the variable is removed, which is a different case from any value it could
    // have.
    if (term)
      ::setenv("TERM", term, 1);
    else
      ::unsetenv("TERM");
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=BridgeChild.Run", (char*)nullptr);
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    // The output is drained before waitpid, because a child blocked on a full terminal buffer
    // would never exit.
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the child has closed the terminal
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(master);
  return out;
}

TEST(Bridge, ColourOnlyOnATerminalWithoutDumbTerm) {
  std::string coloured = runOnTerminal("xterm");
  // Level names are padded to five characters inside the colour codes, so INFO has a trailing
  // space and ERROR has none. Code 32 is green and 31 is red.
  EXPECT_NE(coloured.find("\x1b[32mINFO \x1b[0m["), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[32mmodule\x1b[0m=vantor-server"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m["), std::string::npos) << coloured;
  std::string dumb = runOnTerminal("dumb");
  EXPECT_NE(dumb.find("INFO ["), std::string::npos) << dumb;
  EXPECT_EQ(dumb.find('\x1b'), std::string::npos) << dumb;
  // A missing TERM still gives colour on a terminal; only the value "dumb" is shown to turn it
  // off.
  std::string unset = runOnTerminal(nullptr);
  EXPECT_NE(unset.find("\x1b[32mINFO"), std::string::npos) << unset;
}

// In-process: capture what reaches the root logger and render it with a private width memory.
class BridgeLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // This handler takes the place of the one that was installed, so debug records arrive here
    // although no test in this fixture calls Setup.
    eth::log::Root().SetHandler(eth::log::FuncHandler([this](const eth::log::Record& r) {
      std::lock_guard lock(mu);
      std::string line = fmt.Format(r);
      // Everything up to the first "] " is cut off, which removes the level and the changing
      // timestamp and leaves text that can be compared exactly.
      lines.push_back(line.substr(line.find("] ") + 2));
      levels.push_back(r.lvl);
    }));
  }
  // The handler captures this, so it has to be removed before the fixture is destroyed.
  void TearDown() override { eth::log::Root().SetHandler(nullptr); }
  std::mutex mu;
  eth::log::TerminalFormat fmt{false, std::make_shared<eth::log::FieldWidths>()};
  std::vector<std::string> lines;
  std::vector<eth::log::Lvl> levels;
};

// Passed as a log value to check that an object with a String method is rendered through it.
struct server {
  std::string String() const { return "VantorServer"; }
};

TEST_F(BridgeLines, WithPairsComeFirstAndLevelsMap) {
  auto base = NewAmbrelEthereumProxyLogger();
  auto l = base->With("module", "vantor-server");
  EXPECT_TRUE(l->Info("Starting VantorServer", "impl", server{}).has_value());
  EXPECT_TRUE(
      l->Debug("Not starting VantorServer -- already started", "impl", server{}).has_value());
  EXPECT_TRUE(l->Error("Failed to accept connection", "err", eth::Error("use of closed socket"))
                  .has_value());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Starting VantorServer                    module=vantor-server impl=VantorServer\n");
  // The error text contains spaces, so it is written in quotes, unlike the single-word values.
  EXPECT_EQ(lines[2],
            "Failed to accept connection              module=vantor-server err=\"use of closed "
            "socket\"\n");
  EXPECT_EQ(levels, (std::vector<eth::log::Lvl>{eth::log::Lvl::Info, eth::log::Lvl::Debug,
                                                eth::log::Lvl::Error}));
  // The logger With was called on is unchanged.
  (void)base->Info("plain");
  // Without pairs the message is not padded to 40 columns; a single space follows it.
  EXPECT_EQ(lines.back(), "plain \n");
}

TEST_F(BridgeLines, SiblingsDoNotSeeEachOthersPairs) {
  // Both children are derived from one parent, so a pair list shared between them would show up as
  // l=2 in the right-hand line.
  auto root = NewAmbrelEthereumProxyLogger()->With("a", 1);
  auto left = root->With("l", 2);
  auto right = root->With("r", 3);
  (void)left->Info("m");
  (void)right->Info("m");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("a=1 l=2\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("a=1 r=3\n"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("l=2"), std::string::npos);
}

TEST_F(BridgeLines, OddPairsAcrossWithAndCallAreNormalisedTogether) {
  // The bridge's own pairs and the call's pairs form one list; only that list must be even.
  auto l = NewAmbrelEthereumProxyLogger()->With("module");
  (void)l->Info("odd", "tx");
  (void)l->Info("odd", "tx", "x");
  ASSERT_EQ(lines.size(), 2u);
  // "module" from With and "tx" from the call make two items, so they are read as one pair and
  // nothing is added.
  EXPECT_EQ(lines[0], "odd                                      module=tx\n");
  // Here the list has three items: module=tx is a pair, and x is left without a value. It gets
  // nil, and an extra LOG15_ERROR pair records the repair.
  EXPECT_EQ(lines[1],
            "odd                                      module=tx x=nil "
            "LOG15_ERROR=\"Normalized odd number of arguments by adding nil\"\n");
}

TEST_F(BridgeLines, HashesUseTheShortForm) {
  // Six digits, 52 zeros and six digits make the 64 hex digits of a 32-byte hash.
  auto h = eth::Hash::FromHex("a1b2c3" + std::string(52, '0') + "d4e5f6").value();
  (void)NewAmbrelEthereumProxyLogger()->Info("Committed block", "blockHash", h);
  ASSERT_EQ(lines.size(), 1u);
  // The short form keeps the first and last three bytes, joined by an ellipsis, which is the three
  // bytes E2 80 A6 in UTF-8.
  EXPECT_EQ(lines[0],
            "Committed block                          blockHash=a1b2c3\xE2\x80\xA6"
            "d4e5f6\n");
}

}  // namespace
}  // namespace orvane::utils
