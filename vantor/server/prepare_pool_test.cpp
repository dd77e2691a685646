/*
 * Tests the order, withdrawal, capacity and failure handling of the pool, using a single worker so
 * that the order is predictable. Most tests park that worker inside a gate, arrange the queue
 * behind it, then open the gate and watch what runs.
 */
#include "vantor/server/prepare_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::server {
namespace {

// gate: work that holds the pool's only thread until opened.
struct gate {
  // The entered promise can be set once, so a gate serves one piece of work.
  std::promise<void> entered, open;
  std::shared_future<void> opened = open.get_future().share();
  std::function<void()> Work() {
    return [this] {
      entered.set_value();
      opened.wait();
    };
  }
};

TEST(PreparePool, NewestFirstAndClaimedWorkNeverRuns) {
  PreparePool pool(1);
  gate g;
  auto blocker = pool.Submit(g.Work());
  // Until the worker is inside the gate it could still take a, b or c as they arrive, and the
  // order would be luck.
  g.entered.get_future().wait();
  std::mutex mu;
  std::string ran;
  auto record = [&](char c) {
    return [&, c] {
      std::lock_guard lock(mu);
      ran += c;
    };
  };
  auto a = pool.Submit(record('a'));
  auto b = pool.Submit(record('b'));
  auto c = pool.Submit(record('c'));
  b->Claim();  // not started: dropped, returns at once
  g.open.set_value();
  // Polls for up to 2 seconds instead of claiming, since a claim on unstarted work would drop it.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(mu);
      if (ran.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // These claims wait out work still finishing, as it refers to mu and ran, which are destroyed
  // before the pool.
  a->Claim();
  c->Claim();
  blocker->Claim();
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, "ca");
}

TEST(PreparePool, ClaimWaitsForRunningWork) {
  PreparePool pool(1);
  gate g;
  std::atomic<bool> finished{false};
  auto item = pool.Submit([&] {
    g.entered.set_value();
    g.opened.wait();
    // The delay gives a Claim that returned too early the chance to see finished still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = true;
  });
  g.entered.get_future().wait();
  std::thread opener([&] { g.open.set_value(); });
  item->Claim();
  EXPECT_TRUE(finished.load());
  opener.join();
}

TEST(PreparePool, WorkBeyondCapacityIsNeverQueued) {
  PreparePool pool(1, /*capacity=*/1);
  gate g;
  auto blocker = pool.Submit(g.Work());
  g.entered.get_future().wait();
  std::atomic<int> runs{0};
  auto queued = pool.Submit([&] { ++runs; });
  auto dropped = pool.Submit([&] { runs += 10; });
  dropped->Claim();  // returns at once
  g.open.set_value();
  blocker->Claim();
  queued->Claim();
  // Give the worker the chance to take anything still queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The claim on queued races with the worker, so 0 and 1 are both valid; 10 or more would mean
  // the refused item ran.
  EXPECT_LE(runs.load(), 1);
}

TEST(PreparePool, FailingWorkIsOnlyLost) {
  PreparePool pool(1);
  auto item = pool.Submit([] { throw std::runtime_error("no"); });
  item->Claim();
  std::atomic<bool> ran{false};
  auto next = pool.Submit([&] { ran = true; });
  for (int i = 0; i < 200 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  next->Claim();
  EXPECT_TRUE(ran.load()) << "the worker ended with the exception";
}

}  // namespace
}  // namespace orvane::server
