// libFuzzer entry point for the RLP decoder: any input must decode or fail cleanly, and whatever
// is accepted must be canonical (its decoded tree re-encodes to the same bytes).

#include <cstdlib>

#include "ethlib/rlp/rlp.h"

namespace {

eth::Bytes reencode(const eth::rlp::Item& item) {
  if (!item.isList) return eth::rlp::EncodeBytes(item.payload);
  eth::Bytes payload;
  const auto children = eth::rlp::ListItems(item);
  if (!children) std::abort();  // Validate accepted the tree, so every list must split
  for (const auto& child : *children) eth::Append(payload, reencode(child));
  return eth::rlp::WrapList(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const eth::BytesView in(data, size);
  if (auto item = eth::rlp::Decode(in)) {
    (void)eth::rlp::ToUint64(*item);
    (void)eth::rlp::ToUint256(*item);
    (void)eth::rlp::ToHash(*item);
  }
  if (!eth::rlp::Validate(in)) return 0;
  const eth::Bytes again = reencode(*eth::rlp::Decode(in));
  if (eth::Bytes(in.begin(), in.end()) != again) std::abort();
  return 0;
}
