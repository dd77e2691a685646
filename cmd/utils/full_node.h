#pragma once
// The node container the program runs: built from the command line with the backend service
// registered, not yet started.

#include <memory>
#include <string>
#include <utility>

#include "cmd/utils/cli.h"
#include "eth/config.h"
#include "ethlib/node/config.h"
#include "ethlib/node/node.h"

namespace orvane::utils {

// tarnConfig: the configuration pair the container and the backend are built from.
struct tarnConfig {
  ethservice::Config Eth;
  eth::node::Config Node;
  struct {
    std::string URL;
  } Ethstats;  // read by nothing
};

// makeConfigNode creates the container from the node and RPC flags, gives it the event mux and
// the account manager (key store, hardware-wallet hub unless nousb), and builds the Ethereum
// configuration from the Ethereum flags with no peers and fake proof of work forced.
std::pair<std::unique_ptr<eth::node::Node>, tarnConfig> makeConfigNode(const cli::Context& ctx);

// EthConfigFromFlags: what the Ethereum flags change in cfg (gas price oracle, cache, gas price,
// preimages, trie generations), then the forced values; the etherbase and the database handles
// come from the container and are set by makeConfigNode between the two halves.
ethservice::Config EthConfigFromFlags(const cli::Context& ctx, ethservice::Config cfg);
// ForcedEthConfig is the second half: gas price, preimages, trie generations, no peers, fake
// proof of work.
ethservice::Config ForcedEthConfig(const cli::Context& ctx, ethservice::Config cfg);

// MakeFullNode registers the backend's constructor (with a URI client for ambrel_addr).
std::unique_ptr<eth::node::Node> MakeFullNode(const cli::Context& ctx);

}  // namespace orvane::utils
