#pragma once
// How orvane sets up the C allocator for a long-running node with many RPC threads.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane::cmd {

// LimitAllocatorArenas caps glibc's malloc arenas at one per core (at least two). glibc hands a
// thread that finds its arena busy a new one, up to eight per core, and each arena keeps its own
// free memory: under a thousand JSON-RPC clients the worker threads spread over all of them and
// the process held two to three times the memory it used. An operator's MALLOC_ARENA_MAX decides
// instead when set.
void LimitAllocatorArenas();

// MemoryScavenger hands free heap pages back to the system at an interval. glibc returns memory
// on its own only from the top of a heap, so a burst of large answers (a thousand clients asking
// for a full block at once) leaves the process at its peak for good; a trim releases every whole
// free page, wherever it sits. Stops and joins when destroyed.
class MemoryScavenger {
 public:
  explicit MemoryScavenger(std::chrono::milliseconds interval);
  ~MemoryScavenger();
  MemoryScavenger(const MemoryScavenger&) = delete;
  MemoryScavenger& operator=(const MemoryScavenger&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace orvane::cmd
