#pragma once
// Logs of the chain that match a query, over a bounded block range.

#include <vector>

#include "ethlib/ethapi/filters/criteria.h"

namespace eth::ethapi {

// QueryLogs answers a query within the block range and result bounds (0: none): "pending" and
// "latest" read as the head (the block in progress has no logs yet); blocks without a matching
// bloom are skipped. Errors: "unknown block",
// "invalid block range params", "block range too large: N blocks, limit M",
// "query returned more than M results".
Result<std::vector<Log>> QueryLogs(Backend& b, const FilterCriteria& c, const LogBounds& bounds = {});

// BlockLogs returns the logs of a block (from its receipts) with their positions filled in.
std::vector<Log> BlockLogs(Backend& b, const Block& block);

}  // namespace eth::ethapi
