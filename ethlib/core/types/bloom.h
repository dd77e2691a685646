#pragma once
// The 2048-bit log bloom filter of headers and receipts (Yellow Paper, section 4.3.1).

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth {

struct Log;

struct Bloom : FixedBytes<256> {
  using FixedBytes::FixedBytes;
  Bloom() = default;
  Bloom(const FixedBytes<256>& f) : FixedBytes(f) {}
  static Bloom FromView(BytesView v) { return Bloom(FixedBytes<256>::FromView(v)); }

  // Add sets the three bits selected by Keccak256(data).
  void Add(BytesView data);
  // Test reports whether all three bits of data are set (false positives are possible).
  bool Test(BytesView data) const;
  // Or merges another filter into this one.
  Bloom& operator|=(const Bloom& other);
};

// LogsBloom is the filter over every log's address and topics.
Bloom LogsBloom(const std::vector<Log>& logs);

}  // namespace eth
