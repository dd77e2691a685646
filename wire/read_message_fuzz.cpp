// libFuzzer entry: frame reading and request decoding on arbitrary bytes.
// Run through scripts/fuzz (read_message_fuzz).
#include <cstddef>
#include <cstdint>

#include "wire/fuzz_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::wire::FuzzFrames(data, size);
  return 0;
}
