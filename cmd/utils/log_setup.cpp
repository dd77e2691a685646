/*
 * Sets the log verbosity from the command line and passes the program's log calls on to the
 * library's root logger. Each call joins the logger's stored pairs with its own and writes one
 * record at a fixed level.
 */
#include "cmd/utils/log_setup.h"

#include "cmd/utils/flags.h"
#include "ethlib/log/logger.h"

namespace orvane::utils {

eth::Status Setup(const cli::Context& ctx) {
  eth::log::SetVerbosity(static_cast<int>(ctx.Int(VerbosityFlag)));
  return {};
}

namespace {
// The stored pairs are copied because later calls need them again, while the call's own pairs are
// moved. An odd count is passed on as it is.
log::KeyVals joined(const log::KeyVals& a, log::KeyVals b) {
  log::KeyVals all;
  all.reserve(a.size() + b.size());
  all.insert(all.end(), a.begin(), a.end());
  all.insert(all.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
  return all;
}
}  // namespace

eth::Status ambrelEthereumProxyLogger::DebugKV(std::string_view msg, log::KeyVals kv) const {
  eth::log::Root().Write(eth::log::Lvl::Debug, msg, joined(keyvals_, std::move(kv)));
  return {};
}

eth::Status ambrelEthereumProxyLogger::ErrorKV(std::string_view msg, log::KeyVals kv) const {
  eth::log::Root().Write(eth::log::Lvl::Error, msg, joined(keyvals_, std::move(kv)));
  return {};
}

eth::Status ambrelEthereumProxyLogger::InfoKV(std::string_view msg, log::KeyVals kv) const {
  eth::log::Root().Write(eth::log::Lvl::Info, msg, joined(keyvals_, std::move(kv)));
  return {};
}

// The new logger holds its own joined list, so loggers derived from the same parent stay
// independent.
std::shared_ptr<log::Logger> ambrelEthereumProxyLogger::WithKV(log::KeyVals kv) const {
  return std::make_shared<ambrelEthereumProxyLogger>(joined(keyvals_, std::move(kv)));
}

std::shared_ptr<log::Logger> NewAmbrelEthereumProxyLogger() {
  return std::make_shared<ambrelEthereumProxyLogger>();
}

}  // namespace orvane::utils
