#pragma once
// The orvane command line: global flags (node, RPC, orvane groups), the commands init and
// version, the Before hook and the default action.

#include <string>
#include <vector>

#include "cmd/utils/cli.h"

namespace orvane::cmd {

// NewApp builds the application; programName is the base name shown in help.
cli::App NewApp(const std::string& programName);
// Before runs ahead of every command and the default action: logging set-up, target gas limit.
eth::Status Before(const cli::Context& ctx);
// Main runs the program over argv and returns its exit status (errors are written to stderr).
int Main(const std::vector<std::string>& argv);

}  // namespace orvane::cmd
