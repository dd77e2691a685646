#pragma once
// The Ethereum service's configuration: what the node starts from before the command line and
// the forced settings change it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/txpool/config.h"

namespace orvane::ethservice {

// SyncMode: how the peer protocol would synchronise; this node keeps the default and never syncs.
enum class SyncMode { kFast, kFull, kLight };

// Gas price oracle: the recent blocks it reads, the percentile of their lowest prices it answers,
// and the price it starts from (absent: the service's gas price).
struct GasPriceOracleConfig {
  int blocks = 10;
  int percentile = 50;
  std::optional<eth::uint256> defaultPrice;
};

inline constexpr uint64_t kDefaultNetworkId = 1;
inline constexpr int kDefaultDatabaseCache = 128;                 // megabytes
inline constexpr uint64_t kDefaultGasPrice = 18'000'000'000ull;   // wei
// The pool's journal of local transactions, inside the instance directory.
inline constexpr const char* kDefaultTxJournal = "transactions.rlp";

inline eth::txpool::Config DefaultTxPoolConfig() {
  eth::txpool::Config c = eth::txpool::DefaultConfig();
  c.journal = kDefaultTxJournal;
  return c;
}

struct Config {
  SyncMode syncMode = SyncMode::kFast;
  uint64_t networkId = kDefaultNetworkId;

  int databaseCache = kDefaultDatabaseCache;  // megabytes
  int databaseHandles = 0;                    // computed at start from the open-file limit

  eth::Address etherbase;
  eth::uint256 gasPrice{kDefaultGasPrice};
  GasPriceOracleConfig gpo;

  eth::txpool::Config txPool = DefaultTxPoolConfig();

  bool enablePreimageRecording = false;  // flag vmdebug

  // The bounds of calls run for JSON-RPC clients (flags rpc.gascap, rpc.evmtimeout; 0: none).
  uint64_t rpcGasCap = 50'000'000;
  std::chrono::milliseconds rpcEVMTimeout{5000};
  // The bounds of log queries and filters (flags rpc.logs.maxrange, rpc.logs.maxresults,
  // rpc.filters.max, rpc.filters.maxitems; 0: none).
  uint64_t rpcLogRange = 10'000;
  uint64_t rpcLogResults = 10'000;
  uint64_t rpcMaxFilters = 10'000;
  uint64_t rpcMaxFilterItems = 1'000'000;
  int maxPeers = 0;
  bool powFake = false;
};

// DefaultConfig: the library's defaults.
Config DefaultConfig();

}  // namespace orvane::ethservice
