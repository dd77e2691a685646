#pragma once
// StructLogger records every step of an execution in the standard struct-log form: pc, op, gas,
// gasCost, depth (1 for the transaction's own frame), stack, memory, and the storage slots the
// frame has read or written so far; plus the total gas, failure flag and return value.

#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ethlib/common/fixed_bytes.h"
#include "ethlib/vm/evm.h"
#include "ethlib/vm/tracer.h"

namespace eth::ethapi {

struct StructLogOptions {
  bool disableStorage = false;
  bool disableMemory = false;
  bool disableStack = false;
  uint64_t limit = 0;  // steps kept; 0 keeps all
};

class StructLogger : public vm::Tracer {
 public:
  explicit StructLogger(StructLogOptions options = {}) : options_(options) {}

  void CaptureEnter(const vm::Message& msg) override;
  void CaptureExit(const vm::Message& msg, const vm::ExecResult& result) override;
  void CaptureState(vm::Host& host, const vm::StepState& step) override;

  // Result: {"gas", "failed", "returnValue", "structLogs"}; gasUsed is the transaction's (with
  // its intrinsic cost), the rest comes from the outermost frame.
  nlohmann::json Result(uint64_t gasUsed) const;

 private:
  struct Step {
    uint64_t pc;
    uint8_t op;
    int64_t gas;
    int64_t gasCost = 0;
    int depth;
    nlohmann::json stack, memory, storage;
    std::optional<std::string> error;
  };
  // Open frame: its last step (to settle its cost) and the gas a child returned meanwhile.
  struct Frame {
    std::optional<size_t> lastStep;
    int64_t childGasLeft = 0;
    std::map<Hash, Hash> storage;
  };
  void settle(Frame& f, int64_t gasNow);

  StructLogOptions options_;
  std::vector<Step> steps_;
  std::vector<Frame> frames_;
  bool truncated_ = false;
  bool failed_ = false;
  Bytes returnValue_;
};

}  // namespace eth::ethapi
