#include "ethereum/backend.h"
#include "ethlib/core/tx_events.h"
#include "ethlib/log/logger.h"

namespace orvane::ethereum {

void Backend::txBroadcastLoop() {
  if (!txSub_ || !waitForServer()) return;
  while (auto ev = txSub_->Next()) {
    {
      // Events still queued when Stop closed the subscription are not sent.
      std::lock_guard lock(quitMu_);
      if (quit_) return;
    }
    const auto* pre = std::any_cast<eth::TxPreEvent>(&ev->data);
    if (!pre) continue;
    if (auto st = BroadcastTx(pre->tx); !st) eth::log::Error("Broadcast error", "err", st.error());
  }
}

bool Backend::waitForServer() {
  for (;;) {
    {
      std::lock_guard lock(quitMu_);
      if (quit_) return false;
    }
    auto status = client_->Call("status", {});
    if (status) return true;
    eth::log::Info("Waiting for ambrel endpoint to start", "err", status.error());
    std::unique_lock lock(quitMu_);
    if (quitCv_.wait_for(lock, retryInterval_, [this] { return quit_; })) return false;
  }
}

eth::Status Backend::BroadcastTx(const eth::Transaction& tx) {
  rpcclient::Args args{{"tx", tx.Encode()}};
  auto r = client_->Call("broadcast_tx_sync", args);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace orvane::ethereum
