#pragma once
// Genesis: the description of block 0 and its initial accounts, read from a JSON genesis file,
// and the set-up that writes it into a chain database (or checks it against the one there).

#include <map>
#include <optional>
#include <string_view>

#include "ethlib/core/chain_config.h"
#include "ethlib/core/types/block.h"
#include "ethlib/db/database.h"

namespace eth {

struct GenesisAccount {
  Bytes code;
  std::map<Hash, Hash> storage;
  uint256 balance;
  uint64_t nonce = 0;
  bool operator==(const GenesisAccount&) const = default;
};

using GenesisAlloc = std::map<Address, GenesisAccount>;

// A gas limit of zero in a genesis file stands for this one.
inline constexpr uint64_t kGenesisGasLimit = 4712388;

struct Genesis {
  std::optional<ChainConfig> config;
  uint64_t nonce = 0;
  uint64_t timestamp = 0;
  Hash parentHash;
  Bytes extraData;
  uint64_t gasLimit = 0;
  uint256 difficulty;
  Hash mixHash;
  Address coinbase;
  GenesisAlloc alloc;
  // Header fields of later rule sets ("baseFeePerGas", "excessBlobGas", "blobGasUsed").
  std::optional<uint256> baseFee;
  std::optional<uint64_t> excessBlobGas;
  std::optional<uint64_t> blobGasUsed;

  // FromJson decodes the first JSON value of text (anything after it is not read). Keys match
  // exactly first, then case-insensitively; unknown keys are ignored.
  static Result<Genesis> FromJson(std::string_view text);

  // ToBlock builds block 0 and, when db is given, writes its state there. When the rules put
  // block 0 under London and the file names its base fee, block 0 carries the header fields of
  // the rule sets in force at number 0 and the genesis time: the base fee, an empty withdrawal
  // list (Shanghai), the blob gas fields (zero unless given) and a zero parent beacon block
  // root (Cancun). Without a base fee block 0 is built as before those rule sets.
  Result<Block> ToBlock(db::KeyValueStore* db) const;
  // Commit writes block 0, its state, total difficulty, empty receipts, the canonical and head
  // markers and the chain rules in one batch (the state first).
  Result<Block> Commit(db::KeyValueStore& db) const;
};

// The Ethereum main network's block 0 and rules, built into the program.
Genesis DefaultGenesisBlock();
const ChainConfig& MainnetChainConfig();
// The rules given to a stored block 0 that has none: every upgrade from block 0 on.
const ChainConfig& DefaultChainConfig();
extern const Hash kMainnetGenesisHash;

struct GenesisSetup {
  ChainConfig config;
  Hash hash;
};

// SetupGenesisBlock writes genesis into an empty database, or checks it against the block 0
// already there and stores its rules. A null genesis means the main-net one when the database
// is empty, and the stored rules otherwise.
Result<GenesisSetup> SetupGenesisBlock(db::KeyValueStore& db, const Genesis* genesis);

}  // namespace eth
