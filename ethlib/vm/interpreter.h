#pragma once
// The instruction loop: runs one frame's code to its end.

#include <atomic>

#include "ethlib/vm/analysis.h"
#include "ethlib/vm/evm.h"

namespace eth::vm {

class Interpreter {
 public:
  // buffers are the stack and memory of msg's call depth, owned by the caller. cancel, when
  // set, is polled at jumps and calls.
  static ExecResult Run(Host& host, Fork fork, const Message& msg, const CodeAnalysis& code,
                        FrameBuffers& buffers, const std::atomic<bool>* cancel);
};

}  // namespace eth::vm
