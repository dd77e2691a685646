/*
 * Supplies the default configuration, made entirely from Config's member initialisers.
 */
#include "eth/config.h"

namespace orvane::ethservice {

Config DefaultConfig() { return Config{}; }

}  // namespace orvane::ethservice
