/*
 * Caps the malloc arenas with one mallopt call, and trims the heap from a background thread until
 * its owner is destroyed.
 */
#include "cmd/orvane/allocator.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::cmd {

void LimitAllocatorArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  ::mallopt(M_ARENA_MAX, static_cast<int>(cores));
}

MemoryScavenger::MemoryScavenger(std::chrono::milliseconds interval)
    : thread_([this, interval](std::stop_token stop) {
        std::unique_lock lock(mu_);
        // The constant predicate makes wait_for return false on timeout and on stop alike; the
        // check below tells them apart.
        while (!cv_.wait_for(lock, stop, interval, [] { return false; })) {
          if (stop.stop_requested()) return;
          ::malloc_trim(0);
        }
      }) {}

MemoryScavenger::~MemoryScavenger() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace orvane::cmd
