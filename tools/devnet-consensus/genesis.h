#pragma once
// The development chain's genesis: every upgrade the chain rules know active from block 0
// (merged, Cancun from time 0, base fee starting at 1 gwei, the beacon-roots contract in
// place), a large gas limit, and ten accounts funded from a fixed list of publicly known
// development keys (the same keys other development nodes print), one of them also in a
// keystore.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"

namespace orvane::devnet {

struct DevAccount {
  std::string privateKey;  // 0x-prefixed hex
  eth::Address address;
};

// DevAccounts: the ten development keys and their addresses. They are public: never use them
// for anything of value.
eth::Result<std::vector<DevAccount>> DevAccounts();

struct GenesisSpec {
  uint64_t chainId = 1337;
  uint64_t gasLimit = 100'000'000;
  std::string balanceWei = "0x21e19e0c9bab2400000";  // 10 000 ether
};

eth::Result<nlohmann::json> DevGenesis(const GenesisSpec& spec, const std::vector<DevAccount>& accounts);

// WriteDevKeystore puts the first account into `keystoreDir` under the empty passphrase and
// writes `passwordFile` holding that (empty) passphrase; nothing is done when the account is
// already there.
eth::Status WriteDevKeystore(const std::filesystem::path& keystoreDir, const std::filesystem::path& passwordFile,
                             const DevAccount& account);

// RunGenesisCommand: "genesis --out FILE [--chain-id N] [--gas-limit N] [--keystore DIR
// --password-file FILE]"; prints "address privateKey" per account. Exit status as main's.
int RunGenesisCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvane::devnet
