/*
 * Prints the version line on standard output and always returns success.
 */
#include "cmd/orvane/version_cmd.h"

#include <iostream>

#include "version/version.h"

namespace orvane::cmd {

eth::Status VersionCmd(const cli::Context&) {
  std::cout << version::Version() << "\n";
  return {};
}

}  // namespace orvane::cmd
