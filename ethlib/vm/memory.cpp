/*
 * Grows a frame's memory within its reusable buffer, or moves the used bytes to a new one of at
 * least double the capacity, then zeroes the added range.
 */
#include "ethlib/vm/memory.h"

#include <algorithm>
#include <cstring>

namespace eth::vm {

void Memory::Grow(uint64_t newSize) {
  if (newSize > buf_.memoryCapacity) {
    size_t cap = std::max<size_t>({size_t(newSize), buf_.memoryCapacity * 2, size_t(4096)});
    auto fresh = std::make_unique_for_overwrite<uint8_t[]>(cap);
    if (size_) std::memcpy(fresh.get(), data_, size_);
    buf_.memory = std::move(fresh);
    buf_.memoryCapacity = cap;
    data_ = buf_.memory.get();
  }
  std::memset(data_ + size_, 0, newSize - size_);
  size_ = newSize;
}

}  // namespace eth::vm
