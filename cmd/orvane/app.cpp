/*
 * Assembles the command line application and runs it. Main takes the program name from argv,
 * builds the application with NewApp and turns a failed Run into a message on stderr and exit
 * status 1. Before is installed as a hook, and stops at a failed logging set-up without touching
 * the gas target.
 */
#include "cmd/orvane/app.h"

#include <iostream>

#include "cmd/orvane/init_cmd.h"
#include "cmd/orvane/orvane_cmd.h"
#include "cmd/orvane/version_cmd.h"
#include "cmd/utils/flags.h"
#include "cmd/utils/log_setup.h"
#include "ethlib/common/params.h"

namespace orvane::cmd {

eth::Status Before(const cli::Context& ctx) {
  if (auto st = utils::Setup(ctx); !st) return st;
  eth::params::SetTargetGasLimit(ctx.Uint64(utils::TargetGasLimitFlag));
  return {};
}

cli::App NewApp(const std::string& programName) {
  cli::App app;
  app.name = programName;
  app.usage = "the orvane command line interface";
  // The order of the groups is the order of app.flags, which the tests check by index.
  for (auto group : {utils::NodeFlags(), utils::RPCFlags(), utils::RPCLimitFlags(), utils::OrvaneFlags()})
    app.flags.insert(app.flags.end(), group.begin(), group.end());
  app.commands = {
      cli::Command{"init", {}, "init genesis.json", "Initialize the files", InitCmd},
      cli::Command{"version", {}, "", "Print the version", VersionCmd},
  };
  app.action = OrvaneCmd;
  app.before = Before;
  return app;
}

int Main(const std::vector<std::string>& argv) {
  std::string prog = argv.empty() ? "orvane" : argv[0];
  // "/usr/bin/orvane" becomes "orvane"; a name without a slash stays whole.
  if (auto slash = prog.rfind('/'); slash != std::string::npos) prog = prog.substr(slash + 1);
  cli::App app = NewApp(prog);
  auto st = app.Run(argv, std::cout);
  std::cout.flush();
  if (!st) {
    std::cerr << st.error().what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace orvane::cmd
