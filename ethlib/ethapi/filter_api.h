#pragma once
// eth filters: polled filters (blocks, pending transactions, logs) that expire when nobody polls
// them for a while, eth_getLogs, and the subscriptions newHeads, logs and newPendingTransactions.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ethlib/ethapi/backend.h"
#include "ethlib/ethapi/filters/log_query.h"
#include "ethlib/rpc/service.h"

namespace eth::ethapi {

struct FilterOptions {
  // A filter not polled for this long is removed; its id then answers "filter not found".
  std::chrono::milliseconds timeout = std::chrono::minutes(5);
  // How often expiry is checked.
  std::chrono::milliseconds sweep = std::chrono::seconds(1);
  // Bounds of log queries and of the filter table; unset: the backend's RPCLogBounds().
  std::optional<LogBounds> bounds;
  // Clock for expiry (tests move it forward).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

std::shared_ptr<rpc::Service> NewFilterService(std::shared_ptr<Backend> b, FilterOptions options = {});

}  // namespace eth::ethapi
