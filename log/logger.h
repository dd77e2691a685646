#pragma once
// Logger: the small leveled, structured logging interface of the program's servers and of the
// service lifecycle. Three levels (debug, info, error); context values come in key/value pairs
// and are passed on untouched: the logger that finally writes the line turns them into text.
//
//   logger->Info("Starting server", "impl", *this);
//   auto l = logger->With("module", "vantor-server");   // the original is unchanged
//
// Loggers are immutable and may be shared between threads. NewNopLogger() drops everything.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "ethlib/common/error.h"
#include "ethlib/log/value.h"

namespace orvane::log {

using Value = eth::log::Value;
using KeyVals = std::vector<Value>;

class Logger {
 public:
  virtual ~Logger() = default;

  template <class... A>
  eth::Status Debug(std::string_view msg, A&&... kv) const {
    return DebugKV(msg, KeyVals{Value(std::forward<A>(kv))...});
  }
  template <class... A>
  eth::Status Error(std::string_view msg, A&&... kv) const {
    return ErrorKV(msg, KeyVals{Value(std::forward<A>(kv))...});
  }
  template <class... A>
  eth::Status Info(std::string_view msg, A&&... kv) const {
    return InfoKV(msg, KeyVals{Value(std::forward<A>(kv))...});
  }
  // With returns a logger that puts kv ahead of the pairs of every call.
  template <class... A>
  std::shared_ptr<Logger> With(A&&... kv) const {
    return WithKV(KeyVals{Value(std::forward<A>(kv))...});
  }

  // The operations implementations supply; callers use the variadic forms above.
  virtual eth::Status DebugKV(std::string_view msg, KeyVals kv) const = 0;
  virtual eth::Status ErrorKV(std::string_view msg, KeyVals kv) const = 0;
  virtual eth::Status InfoKV(std::string_view msg, KeyVals kv) const = 0;
  virtual std::shared_ptr<Logger> WithKV(KeyVals kv) const = 0;
};

// NewNopLogger returns the shared logger that records nothing; its With returns itself.
std::shared_ptr<Logger> NewNopLogger();

}  // namespace orvane::log
