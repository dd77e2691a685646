#include "cmd/orvane/init_cmd.h"

#include "cmd/utils/fatal.h"

namespace orvane::cmd {

eth::Status InitCmd(const cli::Context& ctx) {
  const auto& args = ctx.Args();
  if (args.empty() || args[0].empty()) utils::FatalExit("must supply path to genesis JSON file");
  return InitGenesis(ctx, args[0]);
}

eth::Status InitGenesis(const cli::Context& ctx, const std::string& path) {
  (void)ctx;
  (void)path;
  // Writing the genesis block needs the chain store; until it is wired in, say so plainly
  // rather than report a success that wrote nothing.
  utils::FatalExit("failed to write genesis block: %s",
                   "genesis initialisation is not available yet");
}

}  // namespace orvane::cmd
