#pragma once
// The default action: start the node and the Vantor server, then wait for an interrupt.

#include "cmd/utils/cli.h"
#include "ethlib/node/node.h"

namespace orvane::cmd {

// OrvaneCmd never returns: the process ends through the interrupt trap or FatalExit.
eth::Status OrvaneCmd(const cli::Context& ctx);

// StartNode starts the container (failure: "Error starting protocol stack: %v"), unlocks the
// accounts of the unlock flag, and starts the wallet-event task.
void StartNode(const cli::Context& ctx, eth::node::Node& node);

}  // namespace orvane::cmd
