#pragma once
// SenderQueues: transactions wait per sender and a few worker threads send them. A worker takes
// the oldest waiting transaction of a sender that has nothing in flight, so one sender's
// transactions go out one after another in the order they were added (their nonce order, as the
// pool announces them), while different senders' go out at the same time.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ethlib/common/fixed_bytes.h"
#include "ethlib/core/types/transaction.h"

namespace orvane::ethereum {

class SenderQueues {
 public:
  using Send = std::function<void(const eth::Transaction&)>;

  SenderQueues(size_t workers, Send send);
  ~SenderQueues();
  SenderQueues(const SenderQueues&) = delete;
  SenderQueues& operator=(const SenderQueues&) = delete;

  void Add(const eth::Address& from, eth::Transaction tx);
  // Drain waits until everything added has been sent, then ends the workers.
  void Drain();
  // Stop drops what still waits, lets the sends in flight finish and ends the workers.
  void Stop();

 private:
  void work();
  void end(bool drop);

  const Send send_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<eth::Address, std::deque<eth::Transaction>, eth::FixedBytesHasher> waiting_;
  // Senders with waiting transactions and none in flight, oldest first.
  std::deque<eth::Address> ready_;
  std::unordered_set<eth::Address, eth::FixedBytesHasher> inFlight_;
  bool ending_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvane::ethereum
