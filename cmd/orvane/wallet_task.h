#pragma once
// The wallet-event task: opens every wallet the account manager lists and every wallet that
// arrives later, starts their account self-derivation over the node's own chain state, and
// closes wallets that depart.

#include "ethlib/accounts/event_queue.h"
#include "ethlib/accounts/manager.h"
#include "ethlib/node/node.h"
#include "ethlib/rpc/client.h"

namespace orvane::cmd {

// RunWalletTask attaches to node (failure: "Failed to attach to self: %v") and serves events
// until the queue closes.
void RunWalletTask(eth::node::Node& node, eth::accounts::Manager& manager,
                   eth::accounts::WalletEventQueue& events);

// RPCChainStateReader reads balances and nonces at the head through a JSON-RPC client.
class RPCChainStateReader : public eth::accounts::ChainStateReader {
 public:
  explicit RPCChainStateReader(std::shared_ptr<eth::rpc::Client> client) : client_(std::move(client)) {}
  eth::Result<eth::uint256> BalanceAt(const eth::Address& account) override;
  eth::Result<uint64_t> NonceAt(const eth::Address& account) override;

 private:
  std::shared_ptr<eth::rpc::Client> client_;
};

}  // namespace orvane::cmd
