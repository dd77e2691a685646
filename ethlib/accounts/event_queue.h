#pragma once
// A bounded queue of wallet events between the account manager (producer) and one consumer task.
// A full queue makes the producer wait; Close wakes both sides and ends the stream.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "ethlib/accounts/wallet.h"

namespace eth::accounts {

class WalletEventQueue {
 public:
  explicit WalletEventQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Push waits for room; it returns false (dropping the event) once the queue is closed.
  bool Push(WalletEvent ev);
  // Pop waits for an event; nullopt once the queue is closed and drained.
  std::optional<WalletEvent> Pop();
  // TryPop never waits.
  std::optional<WalletEvent> TryPop();
  void Close();
  bool Closed() const;
  size_t Size() const;

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<WalletEvent> items_;
  bool closed_ = false;
};

}  // namespace eth::accounts
