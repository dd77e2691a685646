/*
 * Keeps wallets open and deriving accounts while the node runs. RunWalletTask attaches a client to
 * the node itself, wraps it in one RPCChainStateReader shared by all wallets, handles the wallets
 * already listed and then blocks on the event queue. Derivation reads balances and nonces back
 * through that reader, whose two methods both go through callAt.
 */
#include "cmd/orvane/wallet_task.h"

#include "cmd/utils/fatal.h"
#include "ethlib/log/logger.h"
#include "ethlib/rpc/hexutil.h"

namespace orvane::cmd {
namespace {

// A wallet that fails to open is logged and left out of derivation; the task goes on with the
// others. The arrived flag changes only the logging.
void openAndDerive(eth::accounts::Wallet& wallet,
                   const std::shared_ptr<eth::accounts::ChainStateReader>& reader, bool arrived) {
  if (auto st = wallet.Open(""); !st) {
    eth::log::Warn(arrived ? "New wallet appeared, failed to open" : "Failed to open wallet", "url",
                   wallet.Url().String(), "err", st.error());
    return;
  }
  if (arrived) {
    auto status = wallet.Status();
    eth::log::Info("New wallet appeared", "url", wallet.Url().String(), "status",
                   status ? *status : status.error().message);
  }
  wallet.SelfDerive(eth::accounts::kDefaultBaseDerivationPath, reader);
}

// Sends the address and "latest" as parameters and decodes the reply. Call and decode failures
// both come back as plain message errors.
template <class T, class Decode>
eth::Result<T> callAt(eth::rpc::Client& client, const char* method, const eth::Address& a,
                      Decode decode) {
  auto r = client.Call(method, eth::rpc::json::array({a.HexPrefixed(), "latest"}));
  if (!r) return eth::Err(r.error().message);
  auto v = decode(*r);
  if (!v) return eth::Err(v.error().message);
  return *v;
}

}  // namespace

eth::Result<eth::uint256> RPCChainStateReader::BalanceAt(const eth::Address& account) {
  return callAt<eth::uint256>(*client_, "eth_getBalance", account, eth::rpc::DecodeQuantity256);
}

eth::Result<uint64_t> RPCChainStateReader::NonceAt(const eth::Address& account) {
  return callAt<uint64_t>(*client_, "eth_getTransactionCount", account, eth::rpc::DecodeQuantity64);
}

void RunWalletTask(eth::node::Node& node, eth::accounts::Manager& manager,
                   eth::accounts::WalletEventQueue& events) {
  auto client = node.Attach();
  if (!client) utils::FatalExit("Failed to attach to self: %s", client.error().message.c_str());
  auto reader = std::make_shared<RPCChainStateReader>(*client);
  for (const auto& wallet : manager.Wallets()) openAndDerive(*wallet, reader, false);
  // An empty result from Pop ends the task.
  while (auto ev = events.Pop()) {
    // The cases below dereference the wallet, so an event without one is skipped.
    if (!ev->wallet) continue;
    switch (ev->kind) {
      case eth::accounts::WalletEventKind::kArrived:
        openAndDerive(*ev->wallet, reader, true);
        break;
      case eth::accounts::WalletEventKind::kDropped:
        eth::log::Info("Old wallet dropped", "url", ev->wallet->Url().String());
        (void)ev->wallet->Close();
        break;
      default:
        break;
    }
  }
}

}  // namespace orvane::cmd
