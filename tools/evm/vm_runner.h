#pragma once
// The legacy VM test format: one code execution against a pre state, checked against gas left,
// output, logs hash and the post accounts.

#include <iosfwd>
#include <string>
#include <vector>

namespace evmtool {

struct RunCounts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

// Runs every test in the files (directories are searched for *.json), printing one JSON line per
// test to out. Malformed files are reported and the run goes on.
RunCounts RunVMTests(const std::vector<std::string>& paths, std::ostream& out);

}  // namespace evmtool
