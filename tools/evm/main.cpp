// evm: the EVM command-line runner.
//   evm statetest [--fork NAME] FILE|DIR...   GeneralStateTests, one JSON line per case
//   evm vmtest [--skip-file FILE] FILE|DIR... the legacy VM tests
//   evm transactiontest [--fork NAME] FILE|DIR...   TransactionTests
//   evm blocktest [--network NAME] [--skip-file FILE] FILE|DIR...   BlockchainTests
//   evm run --code HEX [--input HEX] [--gas N] [--fork NAME]
//   evm bench [--fork NAME] [--warmup N] [--reps N] [--min-time S] [--no-builtin] FILE|DIR...

#include <pthread.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/evm/bench_cmd.h"
#include "tools/evm/block_runner.h"
#include "tools/evm/run_cmd.h"
#include "tools/evm/state_runner.h"
#include "tools/evm/tx_runner.h"
#include "tools/evm/vm_runner.h"

namespace {

int usage() {
  std::cerr << "usage:\n"
               "  evm statetest [--fork NAME] [--skip-file FILE] FILE|DIR...\n"
               "  evm vmtest [--skip-file FILE] FILE|DIR...\n"
               "  evm transactiontest [--fork NAME] FILE|DIR...\n"
               "  evm blocktest [--network NAME] [--skip-file FILE] FILE|DIR...\n"
               "  evm run --code HEX [--input HEX] [--gas N] [--fork NAME]\n"
               "  evm bench [--fork NAME] [--warmup N] [--reps N] [--min-time S] [--no-builtin]"
               " FILE|DIR...\n";
  return 2;
}

int summary(const evmtool::RunCounts& c) {
  std::cout << c.passed << " passed, " << c.failed << " failed";
  if (c.skipped) std::cout << ", " << c.skipped << " skipped";
  std::cout << "\n";
  return c.failed == 0 ? 0 : 1;
}

}  // namespace

int realMain(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "statetest" || cmd == "vmtest" || cmd == "blocktest") {
    // Flags with a value, then the files and folders to run.
    std::map<std::string, std::string> flags{{"--skip-file", ""}};
    if (cmd == "statetest") flags["--fork"] = "";
    if (cmd == "blocktest") flags["--network"] = "";
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
      if (flags.count(args[i]) && i + 1 < args.size()) {
        flags[args[i]] = args[i + 1];
        ++i;
      } else if (args[i].rfind("--", 0) == 0) {
        std::cerr << "unknown flag " << args[i] << "\n";
        return usage();
      } else {
        paths.push_back(args[i]);
      }
    }
    if (paths.empty()) return usage();
    if (cmd == "vmtest") return summary(evmtool::RunVMTests(paths, std::cout, flags["--skip-file"]));
    if (cmd == "blocktest") {
      evmtool::BlockTestOptions opts{flags["--network"], flags["--skip-file"]};
      return summary(evmtool::RunBlockTests(paths, opts, std::cout));
    }
    evmtool::StateTestOptions opts;
    opts.fork = flags["--fork"];
    opts.skipFile = flags["--skip-file"];
    return summary(evmtool::RunStateTests(paths, opts, std::cout));
  }
  if (cmd == "transactiontest") {
    evmtool::TxTestOptions opts;
    std::vector<std::string> paths;
    if (!evmtool::ParseTxTestArgs(args, opts, paths, std::cerr)) return usage();
    return summary(evmtool::RunTransactionTests(paths, opts, std::cout));
  }
  if (cmd == "run") return evmtool::RunCode(args, std::cout, std::cerr);
  if (cmd == "bench") return evmtool::RunBench(args, std::cout, std::cerr);
  return usage();
}

namespace {
struct MainArgs {
  int argc;
  char** argv;
  int rc;
};
}  // namespace

// Nested calls may go 1024 frames deep; the runner gets a stack sized for that whatever the
// process limit is.
int main(int argc, char** argv) {
  MainArgs a{argc, argv, 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(512) << 20);
  pthread_t th;
  if (pthread_create(&th, &attr, [](void* p) -> void* {
        auto* m = static_cast<MainArgs*>(p);
        m->rc = realMain(m->argc, m->argv);
        return nullptr;
      }, &a) != 0)
    return realMain(argc, argv);
  pthread_join(th, nullptr);
  return a.rc;
}
