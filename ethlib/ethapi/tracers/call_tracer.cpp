/*
 * Keeps a stack of JSON frames for the calls in progress. Entering a call pushes a frame; leaving
 * it pops the frame, adds the outcome and appends it to its parent, or stores it as the root once
 * the stack is empty. Children close before their parents, so each list of calls is in execution
 * order. Enter and exit must therefore arrive in matched, nested pairs, and Result has a tree only
 * after the outermost exit.
 */
#include "ethlib/ethapi/tracers/call_tracer.h"

#include "ethlib/common/hex.h"

namespace eth::ethapi {
namespace {

const char* kindName(vm::CallKind k) {
  switch (k) {
    case vm::CallKind::Call: return "CALL";
    case vm::CallKind::CallCode: return "CALLCODE";
    case vm::CallKind::DelegateCall: return "DELEGATECALL";
    case vm::CallKind::StaticCall: return "STATICCALL";
    case vm::CallKind::Create: return "CREATE";
    case vm::CallKind::Create2: return "CREATE2";
  }
  return "CALL";
}

std::string quantity(const uint256& v) { return v.ToHex(); }

// reason decodes Error(string) revert data, empty when it is something else.
std::string reason(const Bytes& d) {
  // The text starts after a 4-byte selector, an offset word and a length word: 4 + 32 + 32 = 68.
  // The offset word is not read.
  if (d.size() < 68 || d[0] != 0x08 || d[1] != 0xc3 || d[2] != 0x79 || d[3] != 0xa0) return {};
  uint256 len = uint256::FromBigEndian(d.data() + 36, 32);
  // The size is at least 68 here, so the subtraction cannot wrap. With 100 bytes of data, a length
  // up to 32 is accepted.
  if (!len.FitsUint64() || len.Low64() > d.size() - 68) return {};
  return std::string(d.begin() + 68, d.begin() + 68 + len.Low64());
}

}  // namespace

void CallTracer::CaptureEnter(const vm::Message& msg) {
  bool creation = msg.kind == vm::CallKind::Create || msg.kind == vm::CallKind::Create2;
  nlohmann::json f{{"type", kindName(msg.kind)},
                   {"from", msg.sender.HexPrefixed()},
                   {"gas", quantity(uint256(uint64_t(msg.gas)))},
                   {"input", HexPrefixed(msg.input)}};
  // A creation gets its "to" in CaptureExit, from the address in the result.
  if (!creation) f["to"] = msg.recipient.HexPrefixed();
  if (msg.kind != vm::CallKind::DelegateCall && msg.kind != vm::CallKind::StaticCall) f["value"] = quantity(msg.value);
  open_.push_back(std::move(f));
}

void CallTracer::CaptureExit(const vm::Message& msg, const vm::ExecResult& r) {
  if (open_.empty()) return;
  nlohmann::json f = std::move(open_.back());
  open_.pop_back();
  f["gasUsed"] = quantity(uint256(uint64_t(msg.gas - r.gasLeft)));
  if (msg.kind == vm::CallKind::Create || msg.kind == vm::CallKind::Create2) f["to"] = r.createAddress.HexPrefixed();
  if (!r.output.empty()) f["output"] = HexPrefixed(r.output);
  if (!r.ok()) {
    f["error"] = std::string(vm::StatusText(r.status));
    if (r.status == vm::ExecStatus::Revert) {
      if (auto why = reason(r.output); !why.empty()) f["revertReason"] = why;
    }
  }
  if (open_.empty()) {
    top_ = std::move(f);
    return;
  }
  auto& parent = open_.back();
  // The array is made with the first child, so a frame that called nothing has no "calls" key.
  if (!parent.contains("calls")) parent["calls"] = nlohmann::json::array();
  parent["calls"].push_back(std::move(f));
}

nlohmann::json CallTracer::Result(uint64_t txGas, uint64_t txGasUsed) const {
  if (top_.is_null()) return nullptr;
  // Works on a copy, so the stored root keeps the frame's own gas figures.
  nlohmann::json out = top_;
  out["gas"] = quantity(uint256(txGas));
  out["gasUsed"] = quantity(uint256(txGasUsed));
  return out;
}

}  // namespace eth::ethapi
