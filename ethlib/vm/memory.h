#pragma once
// The memory of one call frame, over a buffer owned by the EVM for that call depth and reused by
// the next frame at the same depth (only the part a frame grows into is zeroed), and the price
// of growing it.

#include <cstdint>

#include "ethlib/vm/evm.h"

namespace eth::vm {

// The largest memory end the interpreter accepts: the quadratic price of 2^32 words (2^55 gas)
// is beyond any gas limit, and up to here words * words stays within 64 bits. A range ending
// beyond it is refused as out of gas before any arithmetic can wrap.
inline constexpr uint64_t kMaxMemoryEnd = 0x1FFFFFFFE0;

inline constexpr uint64_t MemoryCost(uint64_t words) { return 3 * words + words * words / 512; }
inline constexpr uint64_t ToWords(uint64_t bytes) { return (bytes + 31) / 32; }

// The gas to grow memory from size bytes (a multiple of 32) to cover end, end <= kMaxMemoryEnd.
inline constexpr uint64_t MemoryExpansionCost(uint64_t size, uint64_t end) {
  return MemoryCost(ToWords(end)) - MemoryCost(size / 32);
}

class Memory {
 public:
  explicit Memory(FrameBuffers& b) : buf_(b), data_(b.memory.get()) {}
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

  // Grow makes memory newSize bytes (a multiple of 32, larger than now), zero-filled.
  void Grow(uint64_t newSize);

 private:
  FrameBuffers& buf_;
  uint8_t* data_;
  uint64_t size_ = 0;
};

}  // namespace eth::vm
