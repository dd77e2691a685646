// libFuzzer entry: frame reading and request decoding on arbitrary bytes.
// Run: wire_fuzz -malloc_limit_mb=256 -max_total_time=300
#include <cstddef>
#include <cstdint>

#include "wire/fuzz_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::wire::FuzzFrames(data, size);
  return 0;
}
