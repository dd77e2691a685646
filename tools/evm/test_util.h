#pragma once
// Reading the fields of conformance test files, and the pieces both runners share.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/state/statedb.h"

namespace evmtool {

using nlohmann::json;

// Field readers; each fails with a text naming the field.
eth::Result<eth::uint256> U256(const json& j, const char* field);
eth::Result<uint64_t> U64(const json& j, const char* field);
eth::Result<eth::Bytes> Data(const json& j, const char* field);
eth::Result<eth::Address> Addr(const json& j, const char* field);
eth::Result<eth::Hash> Hash32(const json& j, const char* field);
eth::Result<eth::uint256> U256Text(const std::string& s);

// Loads the "pre" accounts into state.
eth::Status LoadAccounts(const json& accounts, eth::state::StateDB& state);

// keccak256(RLP(list of [address, topics, data])): the logs hash of the conformance tests.
eth::Hash LogsHash(const std::vector<eth::Log>& logs);

// Every *.json file under the given files and directories, sorted.
std::vector<std::string> CollectJsonFiles(const std::vector<std::string>& paths, std::string* err);

// JSON string escaping for the one-line reports.
std::string Quote(const std::string& s);

}  // namespace evmtool
