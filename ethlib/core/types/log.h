#pragma once
// Log: an event emitted by a contract. Address, topics and data are part of consensus (they
// enter receipts and blooms); the rest is filled in by the node for lookups and filters.

#include <cstdint>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/rlp/rlp.h"

namespace eth {

struct Log {
  Address address;
  std::vector<Hash> topics;
  Bytes data;

  // Derived fields.
  uint64_t blockNumber = 0;
  Hash txHash;
  uint64_t txIndex = 0;
  Hash blockHash;
  uint64_t index = 0;    // position among all logs of the block
  bool removed = false;  // set when a reorganisation dropped the log's block

  bool operator==(const Log&) const = default;
};

// Consensus form: [address, [topic...], data].
void AppendLogRLP(Bytes& out, const Log& log);
Result<Log> DecodeLogRLP(const rlp::Item& item);

// Storage form, keeping the derived fields: [address, [topic...], data, blockNumber, txHash,
// txIndex, blockHash, index].
void AppendLogForStorage(Bytes& out, const Log& log);
Result<Log> DecodeLogForStorage(const rlp::Item& item);

}  // namespace eth
