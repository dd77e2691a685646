/*
 * Hands the process arguments and standard streams to RunCli, returning its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/vantor-cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvane::cli::RunCli(args, std::cin, std::cout, std::cerr);
}
