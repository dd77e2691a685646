#pragma once
// The transaction pool's limits. The defaults are the ones a node runs with; nothing on the
// command line changes them.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"

namespace eth::txpool {

struct Config {
  // Local accounts: their transactions skip the price limit and are never evicted. The node's
  // own accounts are added at run time (AddLocalAccount).
  std::vector<Address> locals;
  // Journal: file that keeps local transactions across restarts (empty: no journal).
  std::string journal;
  std::chrono::seconds rejournal{std::chrono::hours(1)};

  uint256 priceLimit{1};   // lowest gas price (wei) a remote transaction may offer
  uint64_t priceBump = 10;  // percent a replacement must raise the price by

  uint64_t accountSlots = 16;    // executable transactions guaranteed per account
  uint64_t globalSlots = 4096;   // executable transactions in all
  uint64_t accountQueue = 64;    // waiting transactions per account
  uint64_t globalQueue = 1024;   // waiting transactions in all

  // Lifetime: how long an account's waiting transactions stay without news from it.
  std::chrono::seconds lifetime{std::chrono::hours(3)};

  // Sanitized raises unusable settings to the defaults.
  Config Sanitized() const;
};

Config DefaultConfig();

}  // namespace eth::txpool
