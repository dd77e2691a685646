#include "eth/protocol_manager.h"

#include "ethlib/log/logger.h"

namespace orvane::ethservice {

void ProtocolManager::Start() {
  // No peer layer runs behind this handler (the node's peer limit is 0): starting only marks it
  // so that Stop reports its shutdown.
  started_ = true;
}

void ProtocolManager::Stop() {
  if (!started_) return;
  eth::log::Info("Stopping Ethereum protocol");
  started_ = false;
  eth::log::Info("Ethereum protocol stopped");
}

}  // namespace orvane::ethservice
