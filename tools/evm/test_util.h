#pragma once
// Reading the fields of conformance test files, and the pieces both runners share.

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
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

struct RunCounts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

// The one loader of every runner: reads every test file under paths (directories are searched
// for *.json), reports unreadable and malformed files as failures on out and in counts, and
// calls fn for each named test of each file. An exception thrown by fn is reported as a
// malformed test and the run goes on.
using TestFunc = std::function<void(const std::string& file, const std::string& name, const json& test)>;
void ForEachTest(const std::vector<std::string>& paths, std::ostream& out, RunCounts& counts,
                 const TestFunc& fn);

// The one skip-file format of every runner. Lines "<test name> <fork or *> <reason...>"; '#'
// starts a comment.
struct SkipList {
  std::map<std::pair<std::string, std::string>, std::string> entries;
  // The reason to skip name under fork, or null.
  const std::string* Find(const std::string& name, const std::string& fork) const;
};
eth::Result<SkipList> LoadSkipList(const std::string& path);  // empty path: nothing skipped
// OpenSkipList loads the skip file of a run; an unreadable one is reported on out and counted as
// a failure, and the run has nothing to do (null).
std::optional<SkipList> OpenSkipList(const std::string& path, std::ostream& out, RunCounts& counts);

}  // namespace evmtool
