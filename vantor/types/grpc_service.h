#pragma once
// The full name of the gRPC service that carries the Vantor methods. Engines built from other
// definition files call the same methods under another package, so the name is configurable;
// the method names and messages never change.

#include <string>
#include <string_view>

#include "ethlib/common/error.h"

namespace types {

inline constexpr std::string_view kDefaultGRPCService = "types.VantorApplication";

// CheckGRPCServiceName accepts package.Service: two or more dot-separated parts, each made of
// letters, digits and underscores and not starting with a digit.
eth::Status CheckGRPCServiceName(std::string_view name);

// GRPCMethodPath gives the request path of one method: "/<service>/<method>".
std::string GRPCMethodPath(std::string_view service, std::string_view method);

}  // namespace types
