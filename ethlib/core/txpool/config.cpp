/*
 * Supplies the pool's default settings and a repaired copy of given ones, logging a warning for
 * each value it changes.
 */
#include "ethlib/core/txpool/config.h"

#include "ethlib/log/logger.h"

namespace eth::txpool {

Config DefaultConfig() { return Config{}; }

Config Config::Sanitized() const {
  Config c = *this;
  if (c.rejournal < std::chrono::seconds(1)) {
    log::Warn("Sanitizing invalid txpool journal time", "provided", int64_t(c.rejournal.count()),
              "updated", int64_t(1));
    // The floor is one second, not the one-hour default.
    c.rejournal = std::chrono::seconds(1);
  }
  if (c.priceLimit.IsZero()) {
    log::Warn("Sanitizing invalid txpool price limit", "provided", c.priceLimit.ToDecimal(),
              "updated", uint256(1).ToDecimal());
    c.priceLimit = uint256(1);
  }
  // The field is unsigned, so only 0 is caught here; 1 to 9 stay as configured.
  if (c.priceBump < 1) {
    log::Warn("Sanitizing invalid txpool price bump", "provided", c.priceBump, "updated", uint64_t(10));
    c.priceBump = 10;
  }
  return c;
}

}  // namespace eth::txpool
