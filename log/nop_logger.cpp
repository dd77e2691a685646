/*
 * Implements a logger whose calls discard their arguments and report success, handed out as one
 * process-wide instance.
 */
#include "log/logger.h"

namespace orvane::log {

namespace {

class nopLogger : public Logger, public std::enable_shared_from_this<nopLogger> {
 public:
  eth::Status DebugKV(std::string_view, KeyVals) const override { return {}; }
  eth::Status ErrorKV(std::string_view, KeyVals) const override { return {}; }
  eth::Status InfoKV(std::string_view, KeyVals) const override { return {}; }
  std::shared_ptr<Logger> WithKV(KeyVals) const override {
    // shared_from_this gives a pointer to const in this const method, hence the cast; it needs an
    // object that a shared_ptr already owns.
    return std::const_pointer_cast<nopLogger>(shared_from_this());
  }
};

}  // namespace

std::shared_ptr<Logger> NewNopLogger() {
  // Never destroyed: services may still log while the process exits.
  static auto* nop = new std::shared_ptr<nopLogger>(std::make_shared<nopLogger>());
  return *nop;
}

}  // namespace orvane::log
