#include "ethlib/core/types/bloom.h"

#include "ethlib/core/types/log.h"
#include "ethlib/crypto/keccak.h"

namespace eth {
namespace {

// Each of the first three byte pairs of the hash picks one of the 2048 bits (its low 11 bits);
// bit 0 is the lowest bit of the last byte.
template <typename F>
void forEachBit(BytesView data, F&& f) {
  const eth::Hash h = Keccak256(data);
  for (int i = 0; i < 6; i += 2) {
    const unsigned bit = ((unsigned(h[i]) << 8) | h[i + 1]) & 2047u;
    f(255 - bit / 8, uint8_t(1u << (bit % 8)));
  }
}

}  // namespace

void Bloom::Add(BytesView data) {
  forEachBit(data, [this](size_t byte, uint8_t mask) { bytes[byte] |= mask; });
}

bool Bloom::Test(BytesView data) const {
  bool all = true;
  forEachBit(data, [&](size_t byte, uint8_t mask) { all = all && (bytes[byte] & mask); });
  return all;
}

Bloom& Bloom::operator|=(const Bloom& other) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] |= other.bytes[i];
  return *this;
}

Bloom LogsBloom(const std::vector<Log>& logs) {
  Bloom b;
  for (const auto& log : logs) {
    b.Add(log.address);
    for (const auto& topic : log.topics) b.Add(topic);
  }
  return b;
}

}  // namespace eth
