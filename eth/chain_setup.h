#pragma once
// The steps of the service's start that look after the chain database: the key-layout upgrade,
// the log-bloom index, the schema version, and reading the rewind target out of a chain-rules
// compatibility error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ethlib/common/error.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/db/database.h"

namespace orvane::ethservice {

// StartDatabaseUpgrade begins moving records of older key layouts to the current one in the
// background and returns its stop operation, or nothing when no record needs it.
std::function<void()> StartDatabaseUpgrade(eth::db::KeyValueStore& db);

// AddBloomIndexes adds the log-bloom index entries the log filters use when they are missing.
eth::Status AddBloomIndexes(eth::db::KeyValueStore& db);

// CheckDatabaseVersion refuses a stored schema version other than the current one (none stored
// is accepted) and then records the current one.
eth::Status CheckDatabaseVersion(eth::db::KeyValueStore& db);

// CompatRewindTarget: for a chain-rules compatibility error, the block to rewind the chain to;
// nothing for any other error.
std::optional<uint64_t> CompatRewindTarget(const eth::Error& err, const eth::ChainConfig& next);

// ConfigText is the chain rules as the start-up log shows them.
std::string ConfigText(const eth::ChainConfig& config);

}  // namespace orvane::ethservice
