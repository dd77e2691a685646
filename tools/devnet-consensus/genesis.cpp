/*
 * Builds the starting state of a development chain and the `genesis` subcommand around it.
 * Arguments fill a GenesisSpec, the fixed keys are turned into addresses, and both go into one
 * JSON document, which is written before the optional keystore and before the accounts are
 * printed. Failures travel up as results and become text and an exit status only in the command
 * function: 2 for bad arguments, 1 for work that failed. No file is touched until the arguments
 * are checked and the JSON is complete.
 */
#include "tools/devnet-consensus/genesis.h"

#include <ostream>

#include "ethlib/accounts/key_store.h"
#include "ethlib/common/hex.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/system_calls.h"
#include "ethlib/core/types/fee_market.h"
#include "ethlib/crypto/secp256k1.h"
#include "tools/devnet-consensus/args.h"
#include "tools/devnet-consensus/block_log.h"

namespace orvane::devnet {

namespace {

// Publicly documented development keys (the default accounts #0 to #9 of common development
// chains), so client tools recognise them.
constexpr const char* kDevKeys[] = {
    "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80",
    "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d",
    "0x5de4111afa1a4b94908f83103eb1f1706367c2e68ca870fc3fb9a804cdab365a",
    "0x7c852118294e51e653712a81e05800f419141751be58f605c371e15141b007a6",
    "0x47e179ec197488593b187f80a00eb0da91f1b9d0b13f8733639f19c30a34926a",
    "0x8b3a350cf5c34c9194ca85829a2df0ec3153be0318b5e2d3348e872092edffba",
    "0x92db14e403b83dfe3df233f83dfa3a0d7096f21ca9b0d6d6b8d88b2b4ec1564e",
    "0x4bbbf85ce3377467afe5d46f804f221813b2bb87f24d81f60f1fcdbf7cbf4356",
    "0xdbda1821b80551c9d65939329250298aa3472ba22feea921c0cf5d620ea67b97",
    "0x2a871d0798f97d79848a013d4936a73bf4cc922c825d33c1cf7073dff6d409c6",
};

// Sixteen digits, the prefix and the terminator need 19 bytes at most, so the buffer cannot
// truncate. No leading zeros are written: 100000000 gives 0x5f5e100 and 0 gives 0x0.
std::string hexQuantity(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

// Addresses are derived from the keys on each call, so the two cannot disagree. Table order is
// kept and the first bad key ends the call, so a success is never empty and the caller may use
// front().
eth::Result<std::vector<DevAccount>> DevAccounts() {
  std::vector<DevAccount> out;
  for (const char* k : kDevKeys) {
    auto key = eth::PrivateKey::FromHex(k);
    if (!key) return std::unexpected(key.error());
    auto addr = eth::PrivateKeyToAddress(*key);
    if (!addr) return std::unexpected(addr.error());
    out.push_back({k, *addr});
  }
  return out;
}

eth::Result<nlohmann::json> DevGenesis(const GenesisSpec& spec, const std::vector<DevAccount>& accounts) {
  nlohmann::json config = {{"chainId", spec.chainId}, {"ethash", nlohmann::json::object()}};
  // Every upgrade the chain rules know, from block 0: a new entry in the rules' table is picked
  // up here without a change. The DAO fork is a main-net event, not a rule set.
  for (const auto& e : eth::kForkBlocks) {
    if (std::string_view(e.key) != "daoForkBlock") config[e.key] = 0;
  }
  // Merged from the start: no proof-of-work difficulty, no block rewards.
  config["terminalTotalDifficulty"] = 0;
  config["terminalTotalDifficultyPassed"] = true;
  nlohmann::json alloc = nlohmann::json::object();
  // Entries are keyed by address, so an address given twice keeps one allocation, the last.
  for (const auto& a : accounts) alloc[a.address.HexPrefixed()] = {{"balance", spec.balanceWei}};
  // The beacon-roots contract where main net has it, so that the call every Cancun block makes
  // records something and contracts reading it behave as there.
  alloc[eth::BeaconRootsAddress().HexPrefixed()] = {{"balance", "0x0"},
                                                    {"nonce", hexQuantity(eth::kBeaconRootsNonce)},
                                                    {"code", eth::HexPrefixed(eth::BeaconRootsCode())}};
  // Each inner list is a string followed by one value, which is what makes the JSON library build
  // an object here and not an array.
  return nlohmann::json{{"config", config},
                        {"nonce", "0x0"},
                        {"timestamp", "0x0"},
                        {"extraData", "0x"},
                        {"gasLimit", hexQuantity(spec.gasLimit)},
                        {"difficulty", "0x0"},
                        {"baseFeePerGas", hexQuantity(eth::kInitialBaseFee)},
                        {"coinbase", "0x0000000000000000000000000000000000000000"},
                        {"alloc", alloc}};
}

eth::Status WriteDevKeystore(const std::filesystem::path& keystoreDir, const std::filesystem::path& passwordFile,
                             const DevAccount& account) {
  auto store = eth::accounts::KeyStore::Open(keystoreDir, eth::accounts::kLightScrypt);
  if (!store) return std::unexpected(store.error());
  // An address already in the store is not imported again, so the command can be repeated on the
  // same directory.
  if (!(*store)->HasAddress(account.address)) {
    auto key = eth::PrivateKey::FromHex(account.privateKey);
    if (!key) return std::unexpected(key.error());
    auto imported = (*store)->ImportECDSA(*key, "");
    if (!imported) return eth::Err("import " + account.address.HexPrefixed() + ": " + imported.error().what());
  }
  // Written whether or not an import took place. The file holds just a line end, so a reader that
  // strips it gets the empty passphrase used for the import.
  return WriteFileAtomic(passwordFile, "\n");
}

int RunGenesisCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  GenesisSpec spec;
  std::string outPath, keystore, passwordFile;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Each flag takes a value, so a last word with nothing after it is refused before its name is
    // looked at: a lone unknown flag gets this message too.
    if (i + 1 >= args.size()) {
      err << "genesis: flag needs an argument: " << flag << "\n";
      return 2;
    }
    // Steps over the value, and the loop's own increment then reaches the next flag. When a flag
    // is repeated, the last value wins.
    const std::string& value = args[++i];
    if (flag == "--out") {
      outPath = value;
    } else if (flag == "--keystore") {
      keystore = value;
    } else if (flag == "--password-file") {
      passwordFile = value;
    } else if (flag == "--chain-id" || flag == "--gas-limit") {
      auto n = UintArg(value);
      if (!n || *n == 0) {
        err << "genesis: invalid value " << value << " for " << flag << ": expected a positive integer\n";
        return 2;
      }
      (flag == "--chain-id" ? spec.chainId : spec.gasLimit) = *n;
    } else {
      err << "genesis: flag provided but not defined: " << flag << "\n";
      return 2;
    }
  }
  // The comparison is true when exactly one of the two keystore options was given; neither or both
  // is fine.
  if (outPath.empty() || keystore.empty() != passwordFile.empty()) {
    err << "usage: devnet-consensus genesis --out FILE [--chain-id N] [--gas-limit N] [--keystore DIR --password-file FILE]\n";
    return 2;
  }
  auto accounts = DevAccounts();
  // A failure to derive the accounts is carried into `genesis`, so the one check below covers both
  // steps and `accounts` may be dereferenced after it.
  auto genesis = accounts ? DevGenesis(spec, *accounts) : std::unexpected(accounts.error());
  if (!genesis) {
    err << "genesis: " << genesis.error().what() << "\n";
    return 1;
  }
  // The genesis file comes first, so it stays in place when the keystore step below fails with
  // status 1.
  if (auto st = WriteFileAtomic(outPath, genesis->dump(2) + "\n"); !st) {
    err << "genesis: " << st.error().what() << "\n";
    return 1;
  }
  if (!keystore.empty()) {
    if (auto st = WriteDevKeystore(keystore, passwordFile, accounts->front()); !st) {
      err << "genesis: keystore: " << st.error().what() << "\n";
      return 1;
    }
  }
  for (const auto& a : *accounts) out << a.address.HexPrefixed() << " " << a.privateKey << "\n";
  return 0;
}

}  // namespace orvane::devnet
