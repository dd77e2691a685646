#pragma once
// CallTracer records the tree of calls of an execution as block explorers show it:
// {type, from, to, value, gas, gasUsed, input, output, error, revertReason, calls: [...]}.

#include <vector>

#include <nlohmann/json.hpp>

#include "ethlib/vm/evm.h"
#include "ethlib/vm/tracer.h"

namespace eth::ethapi {

class CallTracer : public vm::Tracer {
 public:
  void CaptureEnter(const vm::Message& msg) override;
  void CaptureExit(const vm::Message& msg, const vm::ExecResult& result) override;
  void CaptureState(vm::Host&, const vm::StepState&) override {}

  // Result is the top frame with its children (null when nothing ran). The top frame's gas
  // figures are the transaction's (limit and gas used, intrinsic cost included).
  nlohmann::json Result(uint64_t txGas, uint64_t txGasUsed) const;

 private:
  std::vector<nlohmann::json> open_;
  nlohmann::json top_;
};

}  // namespace eth::ethapi
