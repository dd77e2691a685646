#pragma once
// The default action: start the node and the Vantor server, then wait for an interrupt.

#include "cmd/utils/cli.h"

namespace orvane::cmd {

// OrvaneCmd never returns: the process ends through the interrupt trap or FatalExit.
eth::Status OrvaneCmd(const cli::Context& ctx);

}  // namespace orvane::cmd
