#pragma once
// evm bench: execution speed of the interpreter over state-test programs (the public EVM
// benchmark set) and two built-in loops, reported as Mgas/s per program and their geometric mean.

#include <iosfwd>
#include <string>
#include <vector>

namespace evmtool {

int RunBench(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace evmtool
