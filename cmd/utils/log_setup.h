#pragma once
// Logging set-up and the bridge from the program's Logger interface to the library's root
// logger.

#include <memory>

#include "cmd/utils/cli.h"
#include "ethlib/common/error.h"
#include "log/logger.h"

namespace orvane::utils {

// Setup sets the process filter's level to the "verbosity" flag (taken as unsigned, so a
// negative value lets everything through) and installs it as the root logger's handler.
eth::Status Setup(const cli::Context& ctx);

// ambrelEthereumProxyLogger forwards Debug, Info and Error to the root logger at levels 4, 3
// and 1, with its own pairs ahead of each call's pairs. Immutable: With makes a new one.
class ambrelEthereumProxyLogger : public log::Logger {
 public:
  ambrelEthereumProxyLogger() = default;
  explicit ambrelEthereumProxyLogger(log::KeyVals keyvals) : keyvals_(std::move(keyvals)) {}

  eth::Status DebugKV(std::string_view msg, log::KeyVals kv) const override;
  eth::Status ErrorKV(std::string_view msg, log::KeyVals kv) const override;
  eth::Status InfoKV(std::string_view msg, log::KeyVals kv) const override;
  std::shared_ptr<log::Logger> WithKV(log::KeyVals kv) const override;

  const log::KeyVals& keyvals() const { return keyvals_; }

 private:
  log::KeyVals keyvals_;
};

std::shared_ptr<log::Logger> NewAmbrelEthereumProxyLogger();

}  // namespace orvane::utils
