#pragma once

#include "cmd/utils/cli.h"

namespace orvane::cmd {

// VersionCmd prints the version and a newline on standard output.
eth::Status VersionCmd(const cli::Context& ctx);

}  // namespace orvane::cmd
