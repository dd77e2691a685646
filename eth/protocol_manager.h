#pragma once
// ProtocolManager: the peer protocol handler of the Ethereum service. This node takes its blocks
// from the consensus network and runs no peers, so the handler is created but never started;
// Stop then has nothing to undo.

#include <cstdint>
#include <memory>

#include "eth/config.h"
#include "ethlib/common/error.h"

namespace orvane::ethservice {

class ProtocolManager {
 public:
  ProtocolManager(SyncMode mode, uint64_t networkId, int maxPeers) : mode_(mode), networkId_(networkId),
                                                                     maxPeers_(maxPeers) {}
  // Start begins serving peers (never called in this program).
  void Start();
  // Stop logs and disconnects only when the handler was started.
  void Stop();
  bool Started() const { return started_; }

 private:
  SyncMode mode_;
  uint64_t networkId_;
  int maxPeers_;
  bool started_ = false;
};

}  // namespace orvane::ethservice
