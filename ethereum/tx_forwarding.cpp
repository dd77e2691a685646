#include "ethereum/backend.h"
#include "ethereum/sender_queues.h"
#include "ethlib/core/tx_events.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/log/logger.h"

namespace orvane::ethereum {

bool Backend::stopping() {
  std::lock_guard lock(quitMu_);
  return quit_;
}

void Backend::txBroadcastLoop() {
  if (!txSub_ || !waitForServer()) return;
  // One answer at a time would bound the whole node by one round trip to the consensus node:
  // senders are sent side by side, each sender's transactions one after another, so they still
  // reach it in nonce order.
  SenderQueues senders(forwardWorkers_, [this](const eth::Transaction& tx) {
    if (stopping()) return;  // nothing is sent once Stop has begun
    if (auto st = BroadcastTx(tx); !st) eth::log::Error("Broadcast error", "err", st.error());
  });
  while (auto ev = txSub_->Next()) {
    // Events still queued when Stop closed the subscription are not sent.
    if (stopping()) break;
    const auto* pre = std::any_cast<eth::TxPreEvent>(&ev->data);
    if (!pre) continue;
    // The pool recovered the sender already, so this is a look-up. A transaction without one
    // never reaches the pool's pending set; should it, it waits behind the zero address.
    auto from = eth::SignerForTransaction(pre->tx).Sender(pre->tx);
    senders.Add(from ? *from : eth::Address{}, pre->tx);
  }
  if (stopping()) {
    senders.Stop();
  } else {
    senders.Drain();
  }
}

bool Backend::waitForServer() {
  for (;;) {
    if (stopping()) return false;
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
