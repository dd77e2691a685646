/*
 * Runs the consensus node as a process, or hands over to the `genesis` subcommand. After the
 * options are parsed it blocks the stop signals, opens the node, starts the RPC server and then
 * the node, and waits until a signal or a fatal error ends the loop. Exit status is 2 for bad
 * options and 1 for a failed start or a fatal error.
 */
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "ethlib/log/logger.h"
#include "tools/devnet-consensus/genesis.h"
#include "tools/devnet-consensus/options.h"
#include "tools/devnet-consensus/rpc_server.h"

int main(int argc, char** argv) {
  using namespace orvane::devnet;
  if (argc > 1 && std::string(argv[1]) == "genesis") {
    return RunGenesisCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  }
  auto opts = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::cerr << "devnet-consensus: " << opts.error().what() << "\n\n" << Usage();
    return 2;
  }
  if (opts->help) {
    std::cout << Usage();
    return 0;
  }
  eth::log::SetVerbosity(opts->verbosity);
  // Signals are taken by sigtimedwait below, never by a handler in some other thread. A shell
  // starts background jobs with the interrupt ignored, which would discard it before the wait.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  // Threads inherit the mask of their creator, so this has to come before the server and node
  // start theirs.
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  auto node = Node::Open(opts->node);
  if (!node) {
    std::cerr << "devnet-consensus: " << node.error().what() << "\n";
    return 1;
  }
  RpcServer rpc(**node);
  auto bound = rpc.Start(opts->rpcAddress);
  if (!bound) {
    std::cerr << "devnet-consensus: " << bound.error().what() << "\n";
    return 1;
  }
  eth::log::Info("Consensus RPC listening", "addr", "tcp://" + *bound, "app", opts->node.appAddress,
                 "height", (*node)->Height());
  (*node)->Start();
  int status = 0;
  for (;;) {
    timespec tick{0, 200'000'000};
    // The wait gives up after 200 ms with -1, which matches neither signal, so a fatal error is
    // noticed within about that time.
    const int sig = sigtimedwait(&sigs, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      eth::log::Info("Stopping", "signal", sig == SIGINT ? "interrupt" : "terminate");
      break;
    }
    if (auto fatal = (*node)->Fatal()) {
      std::cerr << "devnet-consensus: " << *fatal << "\n";
      status = 1;
      break;
    }
  }
  rpc.Stop();
  (*node)->Stop();
  eth::log::Info("Stopped", "height", (*node)->Height());
  return status;
}
