/*
 * Runs the service lifecycle on two atomic flags, one for started and one for stopped. Start, Stop
 * and Reset each claim their transition with a compare-and-exchange, so of several racing callers
 * one proceeds to the hook and the others get false. The quit latch carries the stop to waiters.
 */
#include "common/service.h"

#include "common/process.h"

namespace orvane::common {

BaseService::BaseService(std::shared_ptr<log::Logger> logger, std::string name)
    : logger_(logger ? std::move(logger) : log::NewNopLogger()),
      name_(std::move(name)),
      quit_(std::make_shared<Latch>()) {}

eth::Result<bool> BaseService::Start() {
  const Service& impl = *this;
  uint32_t expected = 0;
  if (!started_.compare_exchange_strong(expected, 1)) {
    (void)logger_->Debug(Fmt("Not starting %s -- already started", name_.c_str()), "impl", impl);
    return false;
  }
  if (stopped_.load() == 1) {
    (void)logger_->Error(Fmt("Not starting %s -- already stopped", name_.c_str()), "impl", impl);
    return false;
  }
  (void)logger_->Info(Fmt("Starting %s", name_.c_str()), "impl", impl);
  if (auto st = OnStart(); !st) {
    // Clearing the flag after a failed hook lets a later Start try again.
    started_.store(0);
    return std::unexpected(st.error());
  }
  return true;
}

bool BaseService::Stop() {
  const Service& impl = *this;
  uint32_t expected = 0;
  if (!stopped_.compare_exchange_strong(expected, 1)) {
    (void)logger_->Debug(Fmt("Stopping %s (ignoring: already stopped)", name_.c_str()), "impl",
                         impl);
    return false;
  }
  (void)logger_->Info(Fmt("Stopping %s", name_.c_str()), "impl", impl);
  OnStop();
  // The latch is released after OnStop returns, so a waiter wakes only when the hook is done,
  // while IsRunning is already false during the hook.
  quit_->Release();
  return true;
}

eth::Result<bool> BaseService::Reset() {
  const Service& impl = *this;
  uint32_t expected = 1;
  if (!stopped_.compare_exchange_strong(expected, 0)) {
    (void)logger_->Debug(Fmt("Can't reset %s. Not stopped", name_.c_str()), "impl", impl);
    return false;
  }
  expected = 1;
  // A service stopped without ever being started has 0 here already, and the failed exchange is
  // harmless.
  started_.compare_exchange_strong(expected, 0);
  // Holders of the old latch keep it, still released; only later Quit calls see the new one.
  quit_ = std::make_shared<Latch>();
  if (auto st = OnReset(); !st) return std::unexpected(st.error());
  return true;
}

bool BaseService::IsRunning() const { return started_.load() == 1 && stopped_.load() == 0; }

void BaseService::SetLogger(std::shared_ptr<log::Logger> logger) {
  logger_ = logger ? std::move(logger) : log::NewNopLogger();
}

eth::Status BaseService::OnReset() { PanicSanity("The service cannot be reset"); }

}  // namespace orvane::common
