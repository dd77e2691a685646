#pragma once
// vantor-cli: send Vantor requests to an application over the socket protocol or gRPC and
// print each response as one line of JSON.

#include <iosfwd>
#include <string>
#include <vector>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "ethlib/common/error.h"
#include "vantor/types/types.h"

namespace orvane::cli {

// RunCli runs one invocation; `args` excludes the program name. Exit status: 0 success,
// 1 a request or the connection failed, 2 a usage error.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// ParseCommand builds the request for one command line ("deliver_tx 0xABCD").
eth::Result<types::Request> ParseCommand(const std::vector<std::string>& words);

// ResponseJSON: {"<kind>": {every field}}; byte strings as upper-case hex, codes as numbers,
// absent records as null.
nlohmann::json ResponseJSON(const types::Response& res);
nlohmann::json MessageJSON(const google::protobuf::Message& msg);

std::string Usage();

}  // namespace orvane::cli
