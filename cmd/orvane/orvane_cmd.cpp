/*
 * Runs the node and puts an application in front of it: the container is started, accounts are
 * unlocked and wallet events get their own thread, then an application built on the node's
 * Ethereum backend and an in-process client is served by the Vantor server. The backend and client
 * come from the running node, so the order matters, and failing to start, find, attach or serve
 * ends the process. Control then passes to the interrupt trap, which stops the server.
 */
#include "cmd/orvane/orvane_cmd.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "app/app.h"
#include "cmd/orvane/unlock.h"
#include "cmd/orvane/wallet_task.h"
#include "cmd/utils/fatal.h"
#include "cmd/utils/flags.h"
#include "cmd/utils/log_setup.h"
#include "cmd/utils/full_node.h"
#include "cmd/utils/node_config.h"
#include "common/process.h"
#include "ethereum/backend.h"
#include "ethlib/accounts/event_queue.h"
#include "ethlib/accounts/manager.h"
#include "vantor/server/server.h"

namespace orvane::cmd {
namespace {

// exitWithText ends start-up with the error's bare text on standard output and status 1.
[[noreturn]] void exitWithText(const std::string& text) {
  std::string line = text + "\n";
  // The write and _exit below both bypass stdio, so buffered output has to be flushed here or it
  // would be lost.
  std::fflush(nullptr);
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
  // Other threads are running: leave without static destructors.
  ::_exit(1);
}

constexpr size_t kWalletEventQueueSize = 16;

}  // namespace

void StartNode(const cli::Context& ctx, eth::node::Node& node) {
  if (auto st = node.Start(); !st)
    utils::FatalExit("Error starting protocol stack: %s", st.error().message.c_str());
  auto manager = node.AccountManager<eth::accounts::Manager>();
  if (manager && manager->KeyStore())
    UnlockAccounts(*manager->KeyStore(), ctx.String(utils::UnlockedAccountFlag),
                   ctx.String(utils::PasswordFileFlag), DefaultUnlockIO());
  if (!manager) return;
  auto events = std::make_shared<eth::accounts::WalletEventQueue>(kWalletEventQueueSize);
  // Subscribing before the thread starts means that events raised in between wait in the queue.
  manager->Subscribe(events);
  // The detached thread is never joined and holds node by reference, so node must live as long as
  // the thread runs.
  std::thread([&node, manager, events] { RunWalletTask(node, *manager, *events); }).detach();
}

eth::Status OrvaneCmd(const cli::Context& ctx) {
  // Registered before anything starts: an interrupt during start-up still ends the process.
  auto interrupts = common::CatchInterrupts();
  // The container lives until the process exits; nothing releases it before.
  eth::node::Node& node = *utils::MakeFullNode(ctx).release();
  StartNode(ctx, node);
  const std::string address = ctx.String(utils::VantorAddrFlag);
  const std::string transport = ctx.String(utils::VantorProtocolFlag);
  auto backend = node.FindService<ethereum::Backend>();
  if (!backend)
    utils::FatalExit("ethereum backend service not running: %s", backend.error().message.c_str());
  auto client = node.Attach();
  if (!client)
    utils::FatalExit("Failed to attach to the inproc orvane: %s", client.error().message.c_str());
  auto made = app::NewOrvaneApplication(*backend, *client, nullptr);
  // err is a status that tests false on failure, so !made.err is the failing case.
  if (!made.err) exitWithText(made.err.error().message);
  auto server =
      server::NewServer(address, transport, made.app, ctx.String(utils::VantorGRPCServiceFlag));
  if (!server) exitWithText(server.error().message);
  (*server)->SetLogger(utils::NewAmbrelEthereumProxyLogger()->With("module", "vantor-server"));
  if (auto started = (*server)->Start(); !started) exitWithText(started.error().message);
  auto running = *server;
  // The handler captures its own copy of the server handle, so it does not depend on the local
  // result above.
  common::TrapSignal(interrupts, [running] { running->Stop(); });
}

}  // namespace orvane::cmd
