#pragma once
// A log query: a block range or one block by hash, contract addresses (any of them) and topic
// positions (each an OR-list; an empty list matches anything).

#include <optional>
#include <vector>

#include "ethlib/common/fixed_bytes.h"
#include "ethlib/core/types/bloom.h"
#include "ethlib/core/types/log.h"
#include "ethlib/ethapi/backend.h"

namespace eth::ethapi {

struct FilterCriteria {
  std::optional<Hash> blockHash;
  std::optional<BlockNumber> fromBlock;
  std::optional<BlockNumber> toBlock;
  std::vector<Address> addresses;
  std::vector<std::vector<Hash>> topics;
};

// Matches reports whether log satisfies the address and topic conditions of c.
bool Matches(const FilterCriteria& c, const Log& log);
// MayMatch reports whether a block with this bloom can hold a matching log.
bool MayMatch(const FilterCriteria& c, const Bloom& bloom);
// FilterLogs keeps the matching logs.
std::vector<Log> FilterLogs(const FilterCriteria& c, const std::vector<Log>& logs);

}  // namespace eth::ethapi
