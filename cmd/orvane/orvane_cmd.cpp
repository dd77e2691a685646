#include "cmd/orvane/orvane_cmd.h"

#include "common/process.h"

namespace orvane::cmd {

eth::Status OrvaneCmd(const cli::Context& ctx) {
  (void)ctx;
  // The node start-up goes here; the trap is the last step of it in any case.
  common::TrapSignal();
}

}  // namespace orvane::cmd
