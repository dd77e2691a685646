#pragma once
// BlockchainTests: each case's block 0 and accounts are written, its blocks are imported one by
// one through the chain store with the fake-mode proof-of-work engine (seals unchecked), blocks
// marked with an expected exception must be refused and the others accepted, and the head and
// final accounts are compared.

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/evm/vm_runner.h"

namespace evmtool {

struct BlockTestOptions {
  std::string network;   // only cases of this network when set
  std::string skipFile;  // cases to skip, with reasons (see skipped_tests.txt)
};

// One JSON line per case. Skip entries name a case without its "_<network>" suffix (or in full)
// and the network, or * for every network.
RunCounts RunBlockTests(const std::vector<std::string>& paths, const BlockTestOptions& opts,
                        std::ostream& out);

}  // namespace evmtool
