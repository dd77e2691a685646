#include "cmd/orvane/app.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ethlib/common/params.h"
#include "ethlib/log/handler.h"
#include "ethlib/log/logger.h"

namespace orvane::cmd {
namespace {

// The Before hook as the real application runs it, with the default action replaced by a probe.
struct beforeProbe {
  uint64_t gasTarget = 0;
  uint32_t level = 0;
  bool rootIsGlogger = false;
};

beforeProbe runWith(std::vector<std::string> args) {
  beforeProbe p;
  cli::App app = NewApp("orvane");
  app.action = [&p](const cli::Context&) -> eth::Status {
    p.gasTarget = eth::params::TargetGasLimit();
    p.level = eth::log::Glogger()->Level();
    p.rootIsGlogger = eth::log::Root().GetHandler() == eth::log::Glogger();
    return {};
  };
  args.insert(args.begin(), "orvane");
  std::ostringstream out;
  EXPECT_TRUE(app.Run(args, out).has_value()) << out.str();
  return p;
}

TEST(BeforeHook, SetsVerbosityAndTargetGasLimit) {
  struct Case {
    std::vector<std::string> args;
    uint64_t gas;
    uint32_t level;
  };
  const std::vector<Case> cases = {
      {{}, 100000000, 3},
      {{"--targetgaslimit", "0x5F5E101", "--verbosity", "5"}, 100000001, 5},
      {{"--verbosity", "0"}, 100000000, 0},
      {{"--verbosity", "-1"}, 100000000, 0xFFFFFFFFu},  // negative: everything passes
  };
  for (const auto& c : cases) {
    auto p = runWith(c.args);
    EXPECT_EQ(p.gasTarget, c.gas);
    EXPECT_EQ(p.level, c.level);
    EXPECT_TRUE(p.rootIsGlogger);
  }
}

TEST(NewApp, CommandsAndFlagOrder) {
  cli::App app = NewApp("orvane");
  ASSERT_EQ(app.commands.size(), 2u);
  EXPECT_EQ(app.commands[0].name, "init");
  EXPECT_EQ(app.commands[0].usage, "init genesis.json");
  EXPECT_EQ(app.commands[1].name, "version");
  ASSERT_EQ(app.flags.size(), 38u);
  EXPECT_EQ(app.flags.front().name, "datadir");
  EXPECT_EQ(app.flags[13].name, "rpc");  // the RPC group follows the 13 node flags
  EXPECT_EQ(app.flags[24].name, "rpc.gascap");  // the bounds of client requests follow it
  EXPECT_EQ(app.flags[25].name, "rpc.evmtimeout");
  EXPECT_EQ(app.flags[31].name, "rpc.sendqueue");
  EXPECT_EQ(app.flags[32].name, "ambrel_addr");
  EXPECT_EQ(app.flags[35].name, "vantor_grpc_service");  // beside the other Vantor settings
  EXPECT_EQ(app.flags.back().name, "config");
}

}  // namespace
}  // namespace orvane::cmd
