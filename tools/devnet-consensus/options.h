#pragma once
// The command line of devnet-consensus.

#include <string>
#include <vector>

#include "ethlib/common/error.h"
#include "tools/devnet-consensus/node.h"

namespace orvane::devnet {

struct Options {
  Config node;
  std::string rpcAddress = "tcp://127.0.0.1:46657";
  int verbosity = 3;
  bool help = false;
};

// ParseOptions reads "--name value" or "--name=value" words (the program name excluded).
eth::Result<Options> ParseOptions(const std::vector<std::string>& args);
std::string Usage();

}  // namespace orvane::devnet
