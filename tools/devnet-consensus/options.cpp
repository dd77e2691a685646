/*
 * Turns the words of the command line into an Options value and holds the help text. ParseOptions
 * looks each flag up in a table of setters, which write straight into the result or into locals
 * whose final field has another type. Checks on required and empty values run after the last word,
 * so flags may come in any order, and only then do the locals reach the result.
 */
#include "tools/devnet-consensus/options.h"

#include <functional>
#include <map>

#include "tools/devnet-consensus/args.h"

namespace orvane::devnet {

// The bracketed defaults are plain text and must change together with the initializers in Config
// and Options: 131072 here is 128 * 1024 there.
std::string Usage() {
  return R"(usage: devnet-consensus [flags]
       devnet-consensus genesis --out FILE [--chain-id N] [--gas-limit N] [--keystore DIR --password-file FILE]

A single-validator consensus node for development chains: it drives orvane over the Vantor
protocol and serves the consensus RPC (/status, /broadcast_tx_sync, /broadcast_tx_async,
/broadcast_tx_commit, /block, /tx).

  --home DIR                 block log, validator key and saved mempool (required)
  --app ADDR                 orvane's Vantor address [tcp://127.0.0.1:46658]
  --rpc ADDR                 RPC listen address [tcp://127.0.0.1:46657]
  --chain-id ID              consensus chain id [orvane-devnet]
  --block-gas-limit N        gas a block may hold; the genesis gas limit [100000000]
  --empty-block-interval S   seconds between empty blocks, 0 for none [10]
  --max-tx-bytes N           largest transaction accepted [131072]
  --mempool-size N           most transactions waiting [50000]
  --verbosity N              log level 0 crit .. 5 trace [3]
  --help
)";
}

eth::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  // The setter holds a reference, so dst must outlive the flag table. A value that fails to parse
  // leaves dst as it was.
  auto uintFlag = [](uint64_t& dst) {
    return [&dst](const std::string& v) -> eth::Status {
      auto n = UintArg(v);
      if (!n) return std::unexpected(n.error());
      dst = *n;
      return {};
    };
  };
  // A flag left out keeps the value seeded here; the 10 seconds repeat Config's 10'000 ms by hand.
  uint64_t emptySeconds = 10, maxTx = o.node.maxTxBytes, pool = o.node.mempoolSize, verbosity = 3;
  std::string home;
  std::map<std::string, std::function<eth::Status(const std::string&)>> flags = {
      {"home", [&](const std::string& v) { home = v; return eth::Status{}; }},
      {"app", [&](const std::string& v) { o.node.appAddress = v; return eth::Status{}; }},
      {"rpc", [&](const std::string& v) { o.rpcAddress = v; return eth::Status{}; }},
      {"chain-id", [&](const std::string& v) { o.node.chainId = v; return eth::Status{}; }},
      {"block-gas-limit", uintFlag(o.node.blockGasLimit)},
      {"empty-block-interval", uintFlag(emptySeconds)},
      {"max-tx-bytes", uintFlag(maxTx)},
      {"mempool-size", uintFlag(pool)},
      {"verbosity", uintFlag(verbosity)},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    // Help ends parsing at once, so it works without --home, but a bad word before it is still
    // reported first.
    if (word == "--help" || word == "-h") {
      o.help = true;
      return o;
    }
    if (!word.starts_with("--")) return eth::Err("unexpected argument " + word);
    word = word.substr(2);
    std::string value;
    // Only the first '=' splits: --home=/a=b gives /a=b. Without one, the next word is the value
    // whatever it looks like, so --home --help sets home to "--help".
    if (const size_t eq = word.find('='); eq != std::string::npos) {
      value = word.substr(eq + 1), word = word.substr(0, eq);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return eth::Err("flag needs an argument: --" + word);
    }
    auto f = flags.find(word);
    if (f == flags.end()) return eth::Err("flag provided but not defined: --" + word);
    if (auto st = f->second(value); !st) return eth::Err("invalid value " + value + " for --" + word + ": " + st.error().what());
  }
  if (home.empty()) return eth::Err("--home is required");
  if (o.node.blockGasLimit == 0) return eth::Err("--block-gas-limit must be positive");
  if (o.node.chainId.empty()) return eth::Err("--chain-id must not be empty");
  o.node.home = home;
  // Seconds become milliseconds: 10 turns into 10'000, and 0 stays 0, which turns empty blocks
  // off.
  o.node.emptyBlockInterval = std::chrono::seconds(emptySeconds);
  o.node.maxTxBytes = maxTx;
  o.node.mempoolSize = pool;
  o.verbosity = static_cast<int>(verbosity);
  return o;
}

}  // namespace orvane::devnet
