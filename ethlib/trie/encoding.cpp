/*
 * Converts trie keys between bytes, nibbles and the hex-prefix form used inside nodes. A trailing
 * terminator nibble tells a complete key from a fragment, and hex-prefix carries that fact in its
 * flag, so it survives a round trip.
 */
#include "ethlib/trie/encoding.h"

namespace eth::trie {

Bytes KeybytesToHex(BytesView key) {
  Bytes out(key.size() * 2 + 1);
  for (size_t i = 0; i < key.size(); ++i) {
    out[2 * i] = key[i] >> 4;
    out[2 * i + 1] = key[i] & 0x0f;
  }
  out.back() = kTerminator;
  return out;
}

// Keys up to 32 bytes need 2 * 32 + 1 = 65 nibbles and fit small_. The view may point into the
// object itself, which is why copying is deleted.
HexKey::HexKey(BytesView key) {
  const size_t n = key.size() * 2 + 1;
  uint8_t* out = small_;
  if (n > sizeof(small_)) {
    big_.resize(n);
    out = big_.data();
  }
  for (size_t i = 0; i < key.size(); ++i) {
    out[2 * i] = key[i] >> 4;
    out[2 * i + 1] = key[i] & 0x0f;
  }
  out[n - 1] = kTerminator;
  view_ = BytesView(out, n);
}

Bytes HexToKeybytes(BytesView nibbles) {
  if (HasTerm(nibbles)) nibbles = nibbles.first(nibbles.size() - 1);
  Bytes out(nibbles.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
  return out;
}

size_t CompactLen(BytesView nibbles) {
  size_t n = nibbles.size() - (HasTerm(nibbles) ? 1 : 0);
  return n / 2 + 1;
}

// The flag nibble adds 2 for a terminated key and 1 for an odd count. Nibbles 1 2 3 16 become 0x31
// 0x23, and 1 2 without terminator become 0x00 0x12.
void AppendCompact(Bytes& out, BytesView nibbles) {
  uint8_t flag = 0;
  if (HasTerm(nibbles)) {
    flag = 2;
    nibbles = nibbles.first(nibbles.size() - 1);
  }
  size_t i = 0;
  if (nibbles.size() % 2 == 1) {
    out.push_back(uint8_t((flag | 1) << 4 | nibbles[0]));
    i = 1;
  } else {
    out.push_back(uint8_t(flag << 4));
  }
  for (; i < nibbles.size(); i += 2) out.push_back(uint8_t(nibbles[i] << 4 | nibbles[i + 1]));
}

// A lone 0x00 decodes to no nibbles at all, which is accepted here; decodeShort refuses it.
Result<Bytes> CompactToHex(BytesView compact) {
  if (compact.empty()) return Err("empty hex-prefix key");
  const uint8_t flag = compact[0] >> 4;
  if (flag > 3) return Err("invalid hex-prefix flag");
  const bool odd = flag & 1, leaf = flag & 2;
  if (!odd && (compact[0] & 0x0f) != 0) return Err("invalid hex-prefix padding");
  Bytes out;
  out.reserve(compact.size() * 2 + 1);
  if (odd) out.push_back(compact[0] & 0x0f);
  for (size_t i = 1; i < compact.size(); ++i) {
    out.push_back(compact[i] >> 4);
    out.push_back(compact[i] & 0x0f);
  }
  if (leaf) out.push_back(kTerminator);
  return out;
}

}  // namespace eth::trie
