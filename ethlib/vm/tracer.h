#pragma once
// Tracer: what a debugging tracer sees of an execution. The interpreter calls CaptureState before
// each instruction and the EVM calls CaptureEnter / CaptureExit around every frame (depth 0 is the
// transaction's own message), all only while a tracer is installed on the executing thread
// (ScopedTracer), so untraced execution pays one pointer test per step and the EVM's own
// interface stays as it is.

#include <cstddef>
#include <cstdint>

#include "ethlib/common/bytes.h"
#include "ethlib/common/uint256.h"

namespace eth::vm {

class Host;
struct Message;
struct ExecResult;

// StepState describes the frame just before the instruction at pc runs.
struct StepState {
  uint64_t pc = 0;
  uint8_t op = 0;
  int64_t gas = 0;             // gas left before the instruction is charged
  const uint256* stack = nullptr;  // bottom first
  size_t stackSize = 0;
  BytesView memory;
  const Message* msg = nullptr;  // the frame's message (depth, recipient, ...)
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual void CaptureEnter(const Message& msg) = 0;
  virtual void CaptureExit(const Message& msg, const ExecResult& result) = 0;
  virtual void CaptureState(Host& host, const StepState& step) = 0;
};

// ActiveTracer is the tracer installed on this thread, or null.
Tracer* ActiveTracer();

// ScopedTracer installs t on this thread for its lifetime (restoring the previous one after).
class ScopedTracer {
 public:
  explicit ScopedTracer(Tracer* t);
  ~ScopedTracer();
  ScopedTracer(const ScopedTracer&) = delete;
  ScopedTracer& operator=(const ScopedTracer&) = delete;

 private:
  Tracer* previous_;
};

}  // namespace eth::vm
