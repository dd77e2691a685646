#pragma once
// Service: the lifecycle every long-running server of the program shares. A service is made
// stopped ("New"), started once, stopped once, and only then possibly reset back to New.
//
// BaseService holds that lifecycle. A concrete service derives from it and overrides OnStart /
// OnStop (and OnReset if it can be reused); BaseService decides whether a hook runs and logs
// each transition with the pair "impl" = the service (its String(), the name).
//
//   class Server : public common::BaseService {
//    public:
//     Server() : BaseService(nullptr, "VantorServer") {}
//     eth::Status OnStart() override;   // acquire resources, launch threads
//     void OnStop() override;           // release them
//   };
//
// Start/Stop/Reset may race from any thread: each transition happens at most once. The hooks
// run on the caller's thread, outside any lock. SetLogger is a plain store: call it before Start.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/latch.h"
#include "ethlib/common/error.h"
#include "log/logger.h"

namespace orvane::common {

class Service {
 public:
  virtual ~Service() = default;
  // IsRunning: started and not stopped.
  virtual bool IsRunning() const = 0;
  // Hooks.
  virtual eth::Status OnReset() = 0;
  virtual eth::Status OnStart() = 0;
  virtual void OnStop() = 0;
  // Reset brings a stopped service back to New: true when it did (an error then is OnReset's);
  // false without error when the service was not stopped.
  virtual eth::Result<bool> Reset() = 0;
  virtual void SetLogger(std::shared_ptr<log::Logger> logger) = 0;
  // Start: true when this call started the service; false without error when it refused;
  // OnStart's error when the hook failed (the service is then New again).
  virtual eth::Result<bool> Start() = 0;
  // Stop: true when this call stopped the service.
  virtual bool Stop() = 0;
  virtual std::string String() const = 0;
};

class BaseService : public Service {
 public:
  // An absent logger is replaced by the no-operation logger.
  BaseService(std::shared_ptr<log::Logger> logger, std::string name);
  BaseService(const BaseService&) = delete;
  BaseService& operator=(const BaseService&) = delete;

  eth::Result<bool> Start() override;
  bool Stop() override;
  eth::Result<bool> Reset() override;
  bool IsRunning() const override;
  std::string String() const override { return name_; }
  void SetLogger(std::shared_ptr<log::Logger> logger) override;

  // Default hooks: OnStart and OnStop do nothing; OnReset fails hard (a service that is to be
  // reset must supply its own).
  eth::Status OnStart() override { return {}; }
  void OnStop() override {}
  eth::Status OnReset() override;

  // Wait blocks until the service is stopped.
  void Wait() const { Quit()->Wait(); }
  // Quit is released by Stop; Reset replaces it with a fresh one.
  std::shared_ptr<const Latch> Quit() const { return quit_; }
  const std::shared_ptr<log::Logger>& Logger() const { return logger_; }

 private:
  std::shared_ptr<log::Logger> logger_;
  std::string name_;
  std::atomic<uint32_t> started_{0};
  std::atomic<uint32_t> stopped_{0};
  std::shared_ptr<Latch> quit_;
};

}  // namespace orvane::common
