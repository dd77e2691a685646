#pragma once
// The container's reaction to the interrupt signal: the first begins an orderly stop, the next
// nine warn, the eleventh gives up and ends the process with the threads' stacks.

#include <atomic>
#include <functional>

#include "ethlib/common/error.h"

namespace eth::node {

class InterruptHandler {
 public:
  static constexpr int kPanicAfter = 10;

  // begin_stop runs once, on the first interrupt (it should not block); panic on the eleventh.
  InterruptHandler(std::function<void()> begin_stop, std::function<void()> panic)
      : begin_stop_(std::move(begin_stop)), panic_(std::move(panic)) {}

  void OnInterrupt();

 private:
  std::function<void()> begin_stop_;
  std::function<void()> panic_;
  std::atomic<int> count_{0};
};

// SubscribeInterrupts adds fn to the process's interrupt listeners. The first call registers for
// SIGINT with the process's signal fan-out (eth::NotifySignals) and starts a watcher thread; every
// listener sees every interrupt, and so does every other registration of the fan-out, so the
// program's own signal trap and the container's handler both react whichever registered first. Returns a token for
// UnsubscribeInterrupts.
Result<int> SubscribeInterrupts(std::function<void()> fn);
// Once UnsubscribeInterrupts returns, the listener is not running and will not run again.
void UnsubscribeInterrupts(int token);

// ThreadStacks describes every thread of the process (id, name, state, wait channel), one a line.
std::string ThreadStacks();

}  // namespace eth::node
