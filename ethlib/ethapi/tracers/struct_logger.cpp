/*
 * Logs one entry per instruction and works out its cost afterwards. An entry starts with cost zero
 * and is settled when the next step of the same frame, or the frame's exit, shows how much gas
 * remained. A stack of open frames holds the index of the unsettled entry, the gas a child gave
 * back and the slots seen so far. Result turns the entries into JSON.
 */
#include "ethlib/ethapi/tracers/struct_logger.h"

#include "ethlib/common/hex.h"
#include "ethlib/vm/opcodes.h"

namespace eth::ethapi {
namespace {

std::string opName(uint8_t op) {
  const char* n = vm::OpName(op);
  if (n && *n) return n;
  return "opcode 0x" + Hex(BytesView(&op, 1)) + " not defined";
}

Hash wordHash(const uint256& v) {
  auto b = v.ToBigEndian();
  return Hash::FromView(BytesView(b.data(), 32));
}

}  // namespace

// Say a CALL starts at 1000 gas, costs 100 itself and hands over 600, of which 500 come back. The
// next step sees 800, so the cost is 1000 - 800 + 500 = 700.
void StructLogger::settle(Frame& f, int64_t gasNow) {
  if (!f.lastStep) return;
  Step& s = steps_[*f.lastStep];
  // Gas handed to a child frame and returned unused was part of the instruction's cost.
  s.gasCost = s.gas - gasNow + f.childGasLeft;
  f.lastStep.reset();
  f.childGasLeft = 0;
}

void StructLogger::CaptureEnter(const vm::Message&) { frames_.emplace_back(); }

void StructLogger::CaptureExit(const vm::Message&, const vm::ExecResult& result) {
  if (frames_.empty()) return;
  Frame& f = frames_.back();
  // The frame's last instruction costs what was left before it minus what the frame gives back.
  if (f.lastStep) {
    Step& s = steps_[*f.lastStep];
    // A revert puts no error on the step. This must run before settle, which clears lastStep.
    if (!result.ok() && result.status != vm::ExecStatus::Revert) {
      s.error = std::string(vm::StatusText(result.status));
    }
  }
  settle(f, result.gasLeft);
  frames_.pop_back();
  if (frames_.empty()) {
    failed_ = !result.ok();
    returnValue_ = result.output;
  }
  if (!frames_.empty()) frames_.back().childGasLeft = result.gasLeft;
}

void StructLogger::CaptureState(vm::Host& host, const vm::StepState& st) {
  if (frames_.empty()) frames_.emplace_back();  // code run without a frame (ExecuteCode)
  Frame& f = frames_.back();
  // Settling comes before the limit check, so the last entry kept still gets its cost.
  settle(f, st.gas);
  if (options_.limit && steps_.size() >= options_.limit) {
    truncated_ = true;
    return;
  }
  Step s{st.pc, st.op, st.gas, 0, st.msg ? st.msg->depth + 1 : 1, {}, {}, {}, {}};
  if (!options_.disableStack) {
    s.stack = nlohmann::json::array();
    for (size_t i = 0; i < st.stackSize; ++i) s.stack.push_back(st.stack[i].ToHex());
  }
  if (!options_.disableMemory) {
    s.memory = nlohmann::json::array();
    // Memory is cut into whole 32-byte words; 96 bytes give three strings.
    for (size_t off = 0; off + 32 <= st.memory.size(); off += 32) s.memory.push_back(Hex(st.memory.subspan(off, 32)));
  }
  if (!options_.disableStorage && st.msg) {
    // Slots appear once the frame touches them: SLOAD shows the value read, SSTORE the value written.
    if (st.op == vm::SLOAD && st.stackSize >= 1) {
      const uint256& key = st.stack[st.stackSize - 1];
      f.storage[wordHash(key)] = wordHash(host.GetStorage(st.msg->recipient, key));
    } else if (st.op == vm::SSTORE && st.stackSize >= 2) {
      // The step is captured before it runs, so the new value is taken from the stack, under the
      // key.
      f.storage[wordHash(st.stack[st.stackSize - 1])] = wordHash(st.stack[st.stackSize - 2]);
    }
    s.storage = nlohmann::json::object();
    for (const auto& [k, v] : f.storage) s.storage[k.Hex()] = v.Hex();
  }
  steps_.push_back(std::move(s));
  // An index stays valid when steps_ grows and moves its elements; a pointer would not.
  f.lastStep = steps_.size() - 1;
}

nlohmann::json StructLogger::Result(uint64_t gasUsed) const {
  nlohmann::json logs = nlohmann::json::array();
  for (const auto& s : steps_) {
    nlohmann::json j{{"pc", s.pc}, {"op", opName(s.op)}, {"gas", s.gas}, {"gasCost", s.gasCost}, {"depth", s.depth}};
    // Null means the part was disabled; an empty stack is still written, as an empty array.
    if (!s.stack.is_null()) j["stack"] = s.stack;
    if (!s.memory.is_null()) j["memory"] = s.memory;
    if (!s.storage.is_null()) j["storage"] = s.storage;
    if (s.error) j["error"] = *s.error;
    logs.push_back(std::move(j));
  }
  return nlohmann::json{{"gas", gasUsed}, {"failed", failed_}, {"returnValue", Hex(returnValue_)}, {"structLogs", std::move(logs)}};
}

}  // namespace eth::ethapi
