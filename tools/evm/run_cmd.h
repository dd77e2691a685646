#pragma once
// evm run: execute a piece of code in an empty world and print its output, gas used and error.

#include <iosfwd>
#include <string>
#include <vector>

namespace evmtool {

int RunCode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace evmtool
