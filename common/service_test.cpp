/*
 * Drives the service lifecycle through a test service that counts its hook calls and a logger that
 * stores its lines. The tests check the result of each call together with the running state, the
 * logged line and the hook counts, so a transition that is refused but still runs a hook would
 * show. Further tests cover a failing start, waiting from another thread, racing callers and the
 * default reset, which ends the process.
 */
#include "common/service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace orvane::common {
namespace {

struct Line {
  std::string level, msg, impl;
};

// capture records level, message and the "impl" value of each line.
class capture : public log::Logger {
 public:
  explicit capture(std::shared_ptr<std::vector<Line>> out) : out_(std::move(out)) {}
  eth::Status DebugKV(std::string_view m, log::KeyVals kv) const override {
    return add("debug", m, kv);
  }
  eth::Status ErrorKV(std::string_view m, log::KeyVals kv) const override {
    return add("error", m, kv);
  }
  eth::Status InfoKV(std::string_view m, log::KeyVals kv) const override {
    return add("info", m, kv);
  }
  std::shared_ptr<log::Logger> WithKV(log::KeyVals) const override {
    // The derived logger drops the added pairs but appends to the same list, so its lines remain
    // visible to the test.
    return std::make_shared<capture>(out_);
  }

 private:
  eth::Status add(const char* lvl, std::string_view m, const log::KeyVals& kv) const {
    std::lock_guard lock(mu_);
    std::string impl;
    // The value is kept only if the line carries exactly one pair, keyed "impl", whose value has
    // the Text kind. Otherwise impl stays empty and a comparison with the service name fails.
    if (kv.size() == 2 && kv[0].IsString() && kv[0].AsString() == "impl" &&
        kv[1].kind() == log::Value::Kind::Text)
      impl = kv[1].AsText();
    out_->push_back({lvl, std::string(m), impl});
    return {};
  }
  mutable std::mutex mu_;
  std::shared_ptr<std::vector<Line>> out_;
};

// Counts how often each hook runs. The counters are plain ints, so the tests read them only once
// the threads that could run a hook have been joined.
class testService : public BaseService {
 public:
  testService() : BaseService(nullptr, "VantorServer") {}
  eth::Status OnStart() override {
    ++starts;
    // The count goes up before this return, so a failed start is counted too.
    if (failStart) return eth::Err("listen tcp 0.0.0.0:46658: address already in use");
    return {};
  }
  void OnStop() override { ++stops; }
  eth::Status OnReset() override {
    ++resets;
    return {};
  }
  int starts = 0, stops = 0, resets = 0;
  bool failStart = false;
};

struct Fixture {
  std::shared_ptr<std::vector<Line>> lines = std::make_shared<std::vector<Line>>();
  testService svc;
  Fixture() { svc.SetLogger(std::make_shared<capture>(lines)); }
  // An empty list gives a blank line instead of reading past the end, so the caller's comparison
  // fails cleanly.
  Line last() const { return lines->empty() ? Line{} : lines->back(); }
};

TEST(BaseService, LifecycleTransitionsAndTheirLines) {
  // Each step: the operation, its boolean result, the line it logs, and the state after it.
  enum Op { kStart, kStop, kReset };
  struct Step {
    Op op;
    bool result;
    const char* level;
    const char* msg;
    bool running;
  };
  const std::vector<Step> steps = {
      {kReset, false, "debug", "Can't reset VantorServer. Not stopped", false},
      {kStart, true, "info", "Starting VantorServer", true},
      {kStart, false, "debug", "Not starting VantorServer -- already started", true},
      {kReset, false, "debug", "Can't reset VantorServer. Not stopped", true},
      {kStop, true, "info", "Stopping VantorServer", false},
      {kStop, false, "debug", "Stopping VantorServer (ignoring: already stopped)", false},
      // started is still set after a run, so the first check refuses it.
      {kStart, false, "debug", "Not starting VantorServer -- already started", false},
      {kReset, true, "", "", false},
      {kStart, true, "info", "Starting VantorServer", true},
  };
  // One service goes through all the steps, so each row depends on the state the rows before it
  // left behind.
  Fixture f;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& s = steps[i];
    size_t before = f.lines->size();
    bool got = false;
    switch (s.op) {
      case kStart: {
        auto r = f.svc.Start();
        // A refused transition is not an error: the result must hold a value, and that value is
        // false.
        ASSERT_TRUE(r.has_value());
        got = *r;
        break;
      }
      case kStop:
        got = f.svc.Stop();
        break;
      case kReset: {
        auto r = f.svc.Reset();
        ASSERT_TRUE(r.has_value());
        got = *r;
        break;
      }
    }
    EXPECT_EQ(got, s.result);
    EXPECT_EQ(f.svc.IsRunning(), s.running);
    // An empty message marks a step that logs nothing, as a successful Reset does; the line count
    // must then stay the same.
    if (*s.msg) {
      ASSERT_EQ(f.lines->size(), before + 1);
      EXPECT_EQ(f.last().level, s.level);
      EXPECT_EQ(f.last().msg, s.msg);
      EXPECT_EQ(f.last().impl, "VantorServer");
    } else {
      EXPECT_EQ(f.lines->size(), before);
    }
  }
  // Hooks ran only for admitted transitions: two starts, one stop, one reset.
  EXPECT_EQ(f.svc.starts, 2);
  EXPECT_EQ(f.svc.stops, 1);
  EXPECT_EQ(f.svc.resets, 1);
}

TEST(BaseService, StopBeforeStartRunsOnStopAndRefusesLaterStart) {
  Fixture f;
  // Stop looks only at the stopped flag, so it succeeds and runs its hook on a service that was
  // never started.
  EXPECT_TRUE(f.svc.Stop());
  EXPECT_EQ(f.svc.stops, 1);
  EXPECT_TRUE(f.svc.Quit()->Released());
  auto r = f.svc.Start();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_EQ(f.svc.starts, 0);
  EXPECT_EQ(f.last().msg, "Not starting VantorServer -- already stopped");
  EXPECT_EQ(f.last().level, "error");
  EXPECT_FALSE(f.svc.IsRunning());
  // The refused start left started set: the service is "Stopped" and only Reset helps.
  EXPECT_EQ(f.svc.Start().value(), false);
  EXPECT_EQ(f.last().msg, "Not starting VantorServer -- already started");
  // Reset clears both flags, including the started flag set by the refused start, so the next
  // Start is admitted.
  EXPECT_TRUE(f.svc.Reset().value());
  EXPECT_TRUE(f.svc.Start().value());
}

TEST(BaseService, FailingOnStartReturnsErrorAndCanBeRetried) {
  Fixture f;
  f.svc.failStart = true;
  auto r = f.svc.Start();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(), "listen tcp 0.0.0.0:46658: address already in use");
  EXPECT_FALSE(f.svc.IsRunning());
  f.svc.failStart = false;
  auto again = f.svc.Start();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again);
  // Both attempts reached the hook: the failed one and the retry.
  EXPECT_EQ(f.svc.starts, 2);
  EXPECT_TRUE(f.svc.IsRunning());
}

TEST(BaseService, WaitBlocksUntilAnotherThreadStops) {
  Fixture f;
  ASSERT_TRUE(f.svc.Start().value());
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    f.svc.Wait();
    waited = true;
  });
  // Nothing stops the service during these 50 ms, so the wait must time out and return false.
  EXPECT_FALSE(f.svc.Quit()->WaitFor(std::chrono::milliseconds(50)));
  EXPECT_FALSE(waited.load());
  EXPECT_TRUE(f.svc.Stop());
  // The join returns only if Stop woke the waiter; a lost wake-up would hang the test here.
  waiter.join();
  EXPECT_TRUE(waited.load());
}

TEST(BaseService, ResetGivesAFreshQuitSignal) {
  Fixture f;
  ASSERT_TRUE(f.svc.Start().value());
  ASSERT_TRUE(f.svc.Stop());
  // The latch is fetched before Reset, because afterwards Quit returns a different one.
  auto old = f.svc.Quit();
  ASSERT_TRUE(f.svc.Reset().value());
  EXPECT_TRUE(old->Released());
  EXPECT_FALSE(f.svc.Quit()->Released());
}

TEST(BaseService, RacingStartsAndStopsAdmitOneEach) {
  for (int round = 0; round < 20; ++round) {
    // Every round needs a new service, since one that has been stopped refuses to start again.
    Fixture f;
    std::atomic<int> started{0}, stopped{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&] {
        // A refused start and an error both count as false here, so the counter rises only for the
        // call that really started the service.
        if (f.svc.Start().value_or(false)) ++started;
      });
    }
    // All starts finish before the first stop begins, so calls of the same kind race each other
    // but starts never race stops.
    for (auto& t : ts) t.join();
    ts.clear();
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&] {
        if (f.svc.Stop()) ++stopped;
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_EQ(f.svc.starts, 1);
    EXPECT_EQ(f.svc.stops, 1);
  }
}

// Overrides no hook, so Reset reaches the default OnReset.
class plainService : public BaseService {
 public:
  plainService() : BaseService(nullptr, "VantorServer") {}
};

TEST(BaseServiceDeathTest, DefaultResetEndsTheProcess) {
  plainService s;
  EXPECT_TRUE(s.Start().value());  // no logger given: the no-operation logger is used
  // Without this stop, Reset would return false before it reaches the hook, and the process would
  // not end.
  EXPECT_TRUE(s.Stop());
  EXPECT_DEATH((void)s.Reset(), "Panicked on a Sanity Check: The service cannot be reset");
}

}  // namespace
}  // namespace orvane::common
