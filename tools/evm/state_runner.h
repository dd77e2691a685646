#pragma once
// GeneralStateTests: one transaction against a pre state, per fork and per combination of the
// transaction's data, gas and value; checked by state root and logs hash.

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/evm/vm_runner.h"

namespace evmtool {

struct StateTestOptions {
  std::string fork;      // only this fork when set
  std::string skipFile;  // cases to skip, with reasons (see skipped_tests.txt)
};

RunCounts RunStateTests(const std::vector<std::string>& paths, const StateTestOptions& opts,
                        std::ostream& out);

}  // namespace evmtool
