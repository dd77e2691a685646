#include "cmd/orvane/allocator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orvane::cmd {
namespace {

// Anonymous resident memory of this process in kilobytes.
long rssAnonKB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_OWN_ALLOCATOR 1
#endif

TEST(MemoryScavenger, ReturnsFreedPagesBelowTheTopOfTheHeap) {
#ifdef ORVANE_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's, whose trimming this tests";
#endif
  // 64 MB in small blocks, then all but the last freed: the last keeps the free space from
  // being the top of the heap, which glibc would give back by itself.
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 16384; ++i) {
    blocks.push_back(std::make_unique<char[]>(4000));
    std::fill_n(blocks.back().get(), 4000, 1);
  }
  auto last = std::move(blocks.back());
  blocks.clear();
  blocks.shrink_to_fit();
  const long held = rssAnonKB();

  {
    MemoryScavenger scavenger(std::chrono::milliseconds(10));
    for (int i = 0; i < 500 && rssAnonKB() > held - 32 * 1024; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_LT(rssAnonKB(), held - 32 * 1024) << "held " << held << " kB";
}

TEST(MemoryScavenger, StopsAtOnceWhenDestroyed) {
  // An hour's interval: the destructor must not wait it out.
  MemoryScavenger scavenger(std::chrono::hours(1));
}

}  // namespace
}  // namespace orvane::cmd
