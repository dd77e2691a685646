#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cmd/orvane/app.h"
#include "common/process.h"
#include "ethlib/log/handler.h"

namespace {

// glibc hands a thread that finds its arena busy a new one, up to eight per core, and each arena
// keeps its own free memory. Under a thousand JSON-RPC clients the worker threads spread over
// every arena, and the process ends up holding two to three times the memory it uses. One arena
// per core keeps lock contention low and lets the threads share what is freed. An operator's own
// MALLOC_ARENA_MAX still decides.
void limitAllocatorArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  ::mallopt(M_ARENA_MAX, static_cast<int>(cores));
}

}  // namespace

int main(int argc, char** argv) {
  limitAllocatorArenas();
  orvane::common::SeedRandom();
  // The log filter decides on colour once, at load, before any flag is read.
  (void)eth::log::Glogger();
  std::vector<std::string> args(argv, argv + argc);
  return orvane::cmd::Main(args);
}
