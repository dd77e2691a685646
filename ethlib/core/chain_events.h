#pragma once
// Events the chain store posts on the event mux when blocks are inserted or the canonical chain
// changes. Subscribers (transaction pool, JSON-RPC filters) receive them in posting order.

#include <vector>

#include "ethlib/core/types/block.h"
#include "ethlib/core/types/log.h"

namespace eth {

// ChainEvent: a block became part of the canonical chain, with the logs its transactions made.
struct ChainEvent {
  Block block;
  Hash hash;
  std::vector<Log> logs;
};

// ChainSideEvent: a valid block was stored off the canonical chain.
struct ChainSideEvent {
  Block block;
};

// ChainHeadEvent: the head of the canonical chain moved to block (once per insertion).
struct ChainHeadEvent {
  Block block;
};

// LogsEvent: logs of newly canonical blocks.
struct LogsEvent {
  std::vector<Log> logs;
};

// RemovedLogsEvent: logs of blocks that left the canonical chain in a reorganisation; each log
// has removed set.
struct RemovedLogsEvent {
  std::vector<Log> logs;
};

}  // namespace eth
