/*
 * Builds an access list from the instruction stream: the opcode and top stack words of a step give
 * an address or a storage slot, which lands in a map from address to slot set. The constructor
 * seeds the map from a starting list, CaptureState grows it and List copies it out. A second set
 * of excluded addresses filters insertions and filters again on output, because seeded entries
 * skip the first check.
 */
#include "ethlib/ethapi/tracers/access_list_tracer.h"

namespace eth::ethapi {
namespace {

enum Op : uint8_t {
  kBalance = 0x31,
  kExtCodeSize = 0x3b,
  kExtCodeCopy = 0x3c,
  kExtCodeHash = 0x3f,
  kSload = 0x54,
  kSstore = 0x55,
  kCall = 0xf1,
  kCallCode = 0xf2,
  kDelegateCall = 0xf4,
  kStaticCall = 0xfa,
  kSelfDestruct = 0xff,
};

// The address is the low 20 bytes of the 32-byte word; the upper 12 are dropped, whatever they
// hold.
Address addressOf(const uint256& word) {
  auto b = word.ToBigEndian();
  return Address::FromView(BytesView(b.data() + 12, 20));
}

Hash hashOf(const uint256& word) {
  auto b = word.ToBigEndian();
  return Hash::FromView(BytesView(b.data(), 32));
}

}  // namespace

AccessListTracer::AccessListTracer(const AccessList& start, const Address& from, std::vector<Address> precompiles)
    : excluded_(precompiles.begin(), precompiles.end()) {
  excluded_.insert(from);
  for (const auto& t : start) {
    auto& keys = touched_[t.address];
    keys.insert(t.storageKeys.begin(), t.storageKeys.end());
  }
}

void AccessListTracer::addAddress(const Address& a) {
  // Indexing creates an empty slot set for a new address and leaves the slots of a known one
  // alone.
  if (!excluded_.contains(a)) touched_[a];
}

void AccessListTracer::CaptureState(vm::Host&, const vm::StepState& step) {
  // The transaction's own recipient (or the contract it creates) is warm from the start.
  if (!sawTop_ && step.msg && step.msg->depth == 0) {
    excluded_.insert(step.msg->recipient);
    touched_.erase(step.msg->recipient);
    sawTop_ = true;
  }
  const size_t n = step.stackSize;
  // The stack is stored bottom first, so with n = 3, top(0) is stack[2] and top(1) is stack[1].
  // The index must stay below n, hence the size check in each case.
  auto top = [&](size_t i) -> const uint256& { return step.stack[n - 1 - i]; };
  switch (step.op) {
    case kSload:
    case kSstore:
      if (n >= 1 && step.msg && !excluded_.contains(step.msg->recipient)) {
        touched_[step.msg->recipient].insert(hashOf(top(0)));
      }
      break;
    case kBalance:
    case kExtCodeSize:
    case kExtCodeCopy:
    case kExtCodeHash:
    case kSelfDestruct:
      if (n >= 1) addAddress(addressOf(top(0)));
      break;
    case kCall:
    case kCallCode:
    case kDelegateCall:
    case kStaticCall:
      // The call family has the gas on top of the stack and the callee's address just under it.
      if (n >= 2) addAddress(addressOf(top(1)));
      break;
    default:
      break;
  }
}

AccessList AccessListTracer::List() const {
  AccessList out;
  for (const auto& [addr, keys] : touched_) {
    if (excluded_.contains(addr)) continue;
    out.push_back(AccessTuple{addr, std::vector<Hash>(keys.begin(), keys.end())});
  }
  return out;
}

}  // namespace eth::ethapi
