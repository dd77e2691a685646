#pragma once
// The instruction loop: runs one frame's code to its end.

#include "ethlib/vm/analysis.h"
#include "ethlib/vm/evm.h"

namespace eth::vm {

class Interpreter {
 public:
  // stack is a buffer of kStackLimit words owned by the caller for this depth.
  static ExecResult Run(EVM& evm, const Message& msg, const CodeAnalysis& code, uint256* stack);
};

}  // namespace eth::vm
