#pragma once
// Byte strings: owned (Bytes) and borrowed (BytesView).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eth {

using Bytes = std::vector<uint8_t>;
using BytesView = std::span<const uint8_t>;

inline BytesView AsView(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes ToBytes(BytesView v) { return Bytes(v.begin(), v.end()); }
inline std::string ToString(BytesView v) { return std::string(v.begin(), v.end()); }

inline void Append(Bytes& to, BytesView from) { to.insert(to.end(), from.begin(), from.end()); }

// Concat joins any number of byte views into one owned string.
template <typename... V>
Bytes Concat(const V&... parts) {
  Bytes out;
  out.reserve((BytesView(parts).size() + ... + 0));
  (Append(out, BytesView(parts)), ...);
  return out;
}

// Leading zero bytes stripped (the minimal big-endian form of an integer).
inline BytesView TrimLeadingZeros(BytesView v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return v.subspan(i);
}

}  // namespace eth
