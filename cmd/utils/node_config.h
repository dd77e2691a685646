#pragma once
// The node container's configuration from the command line: the program's defaults, the node and
// RPC flags applied only when given, then the forced single-process peer settings.

#include <cstdint>

#include "cmd/utils/cli.h"
#include "ethlib/common/error.h"
#include "ethlib/node/config.h"

namespace orvane::utils {

inline constexpr const char* kClientIdentifier = "orvane";
inline constexpr const char* kIPCEndpointName = "tarn.ipc";

// DefaultNodeConfig: the library's defaults with the node name, "eth" appended to the HTTP and
// WebSocket modules, and the IPC endpoint name.
eth::node::Config DefaultNodeConfig();

// NodeConfigFromFlags applies the node and RPC flags to the defaults, then forces no peers and
// no discovery. rpc/ws open their endpoint on 127.0.0.1 unless rpcaddr/wsaddr say otherwise.
eth::node::Config NodeConfigFromFlags(const cli::Context& ctx);

// RaiseFdLimit raises the open-file limit towards max and returns the limit now in force; the
// errors are the system's.
eth::Result<uint64_t> RaiseFdLimit(uint64_t max);
// DatabaseHandles: half of the smaller of the open-file limit and 2048. Failures end the process
// ("Failed to raise file descriptor allowance: %v", "Failed to retrieve file descriptor
// allowance: %v").
int DatabaseHandles();

}  // namespace orvane::utils
