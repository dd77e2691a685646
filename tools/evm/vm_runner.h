#pragma once
// The legacy VM test format: one code execution against a pre state, checked against gas left,
// output, logs hash and the post accounts.

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/evm/test_util.h"

namespace evmtool {

// Runs every test in the files (directories are searched for *.json), printing one JSON line per
// test to out. Malformed files are reported and the run goes on. Tests named in the skip file
// (fork "*" or "Homestead", the rules these tests use) are reported as skipped.
RunCounts RunVMTests(const std::vector<std::string>& paths, std::ostream& out,
                     const std::string& skipFile = {});

}  // namespace evmtool
