#pragma once
// The init command: write the genesis block of a JSON genesis file into the data directory.

#include <string>

#include "cmd/utils/cli.h"

namespace orvane::cmd {

// InitCmd takes the first argument as the genesis path; none or an empty one is fatal
// ("must supply path to genesis JSON file"). Further arguments are ignored.
eth::Status InitCmd(const cli::Context& ctx);

// InitGenesis reads the genesis file at path and writes block 0, its state and chain rules
// into the chain database of the data directory. Failures end the process through FatalExit.
eth::Status InitGenesis(const cli::Context& ctx, const std::string& path);

}  // namespace orvane::cmd
