/*
 * Checks and records the database's schema version at start, and supplies the rewind block and log
 * text for the chain rules. Ethereum::New runs these steps before it opens the chain store, and
 * keeps the rewind target until that store exists.
 */
#include "eth/chain_setup.h"

#include "ethlib/core/chain_db.h"
#include "ethlib/log/logger.h"

namespace orvane::ethservice {

std::function<void()> StartDatabaseUpgrade(eth::db::KeyValueStore&) {
  // This store has only ever written one key layout (the one chain_db.h describes), so there is
  // nothing to convert and no background task to stop later.
  return nullptr;
}

eth::Status AddBloomIndexes(eth::db::KeyValueStore&) {
  // Log filters here test each header's bloom directly; no separate index exists to fill in.
  return {};
}

eth::Status CheckDatabaseVersion(eth::db::KeyValueStore& db) {
  auto stored = eth::rawdb::ReadDatabaseVersion(db);
  if (!stored) return std::unexpected(stored.error());
  // A missing version reads as 0 and is accepted, while a failed read has already returned its
  // error.
  const uint64_t have = stored->value_or(0);
  if (have != 0 && have != eth::rawdb::kBlockChainVersion) {
    return eth::Err("Blockchain DB version mismatch (" + std::to_string(have) + " / " +
                    std::to_string(eth::rawdb::kBlockChainVersion) + "). Upgrade the database with the upgrade command before starting the node.");
  }
  auto batch = db.NewBatch();
  eth::rawdb::WriteDatabaseVersion(*batch, eth::rawdb::kBlockChainVersion);
  return batch->Write();
}

std::optional<uint64_t> CompatRewindTarget(const eth::Error& err, const eth::ChainConfig& next) {
  const std::string& m = err.message;
  if (!m.starts_with("mismatching ")) return std::nullopt;
  // The marker is 9 characters long, so pos + 9 is where the number starts: "rewindto 120" gives
  // 120. Parsing stops at the first non-digit; no digits or an overflow gives nothing.
  if (auto pos = m.rfind("rewindto "); pos != std::string::npos) {
    try {
      return std::stoull(m.substr(pos + 9));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // The last block before the fork: 100 gives 99, while an unset fork or one at 0 gives 0,
  // avoiding unsigned wrap-around.
  auto before = [](const std::optional<uint64_t>& b) -> uint64_t { return b && *b > 0 ? *b - 1 : 0; };
  if (m == "mismatching DAO fork support flag in database") return before(next.daoForkBlock);
  if (m == "mismatching EIP-155 chain ID in database") return before(next.eip158Block);
  return std::nullopt;
}

std::string ConfigText(const eth::ChainConfig& c) {
  auto block = [](const std::optional<uint64_t>& b) { return b ? std::to_string(*b) : std::string("<nil>"); };
  // Clique wins when both are set, matching how Ethereum::New picks the engine.
  const char* engine = c.clique ? "clique" : (c.ethash ? "ethash" : "unknown");
  return "{ChainID: " + (c.chainId ? c.chainId->ToDecimal() : std::string("<nil>")) +
         " Homestead: " + block(c.homesteadBlock) + " DAO: " + block(c.daoForkBlock) +
         " DAOSupport: " + (c.daoForkSupport ? "true" : "false") + " EIP150: " + block(c.eip150Block) +
         " EIP155: " + block(c.eip155Block) + " EIP158: " + block(c.eip158Block) +
         " Byzantium: " + block(c.byzantiumBlock) + " Constantinople: " + block(c.constantinopleBlock) +
         " Engine: " + engine + "}";
}

}  // namespace orvane::ethservice
