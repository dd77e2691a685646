/*
 * Reads a genesis file, opens the chain database under the data directory and writes the genesis
 * into it. InitCmd only picks the path; InitGenesis does the work, and parses the file before it
 * creates any directory, so a malformed genesis leaves no new database behind. Failures go to
 * FatalExit, so the one status returned from here is success.
 */
#include "cmd/orvane/init_cmd.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/utils/fatal.h"
#include "cmd/utils/flags.h"
#include "ethlib/core/genesis.h"
#include "ethlib/db/leveldb/leveldb_database.h"
#include "ethlib/log/logger.h"

namespace orvane::cmd {

eth::Status InitCmd(const cli::Context& ctx) {
  const auto& args = ctx.Args();
  // FatalExit must not return here: the next line reads args[0], which does not exist when args is
  // empty.
  if (args.empty() || args[0].empty()) utils::FatalExit("must supply path to genesis JSON file");
  return InitGenesis(ctx, args[0]);
}

eth::Status InitGenesis(const cli::Context& ctx, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    utils::FatalExit("Failed to read genesis file: open %s: %s", path.c_str(),
                     std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    utils::FatalExit("Failed to read genesis file: read %s: %s", path.c_str(),
                     std::strerror(errno));
  auto genesis = eth::Genesis::FromJson(text.str());
  if (!genesis) utils::FatalExit("invalid genesis file: %s", genesis.error().message.c_str());

  const std::string dataDir = ctx.String(utils::DataDirFlag);
  if (dataDir.empty())
    utils::FatalExit("Cannot determine default data directory, please set manually (--datadir)");
  // A data directory of /data gives /data/orvane/chaindata.
  const std::string dbPath = (std::filesystem::path(dataDir) / "orvane" / "chaindata").string();
  // Cache and handles 0: the store raises them to its minimum and logs what it allocated.
  // LevelDB creates only the last directory of the path.
  std::error_code ec;
  // Directories that already exist are no error, which lets init run again over the same data
  // directory.
  std::filesystem::create_directories(std::filesystem::path(dbPath).parent_path(), ec);
  if (ec) utils::FatalExit("could not open database: %s", ec.message().c_str());
  auto db = eth::db::LevelDBDatabase::Open(dbPath, eth::db::LevelDBOptions{0, 0});
  if (!db) utils::FatalExit("could not open database: %s", db.error().message.c_str());
  // The same genesis is accepted again; one that differs from the stored block comes back as an
  // error.
  auto setup = eth::SetupGenesisBlock(**db, &*genesis);
  if (!setup) utils::FatalExit("failed to write genesis block: %s", setup.error().message.c_str());
  (void)(*db)->Close();
  eth::log::Info("successfully wrote genesis block and/or chain rule set", "hash", setup->hash);
  return {};
}

}  // namespace orvane::cmd
