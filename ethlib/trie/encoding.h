#pragma once
// Key forms inside the trie. Keys are walked as nibbles ("hex" form, one nibble per byte), with a
// terminator nibble 16 marking the end of a complete key. Nodes store key fragments in the
// hex-prefix ("compact") form of the Yellow Paper, appendix C.

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace eth::trie {

inline constexpr uint8_t kTerminator = 16;

// Key bytes to nibbles followed by the terminator.
Bytes KeybytesToHex(BytesView key);

// HexKey is KeybytesToHex without a heap allocation for keys up to 32 bytes (hashed keys).
class HexKey {
 public:
  explicit HexKey(BytesView key);
  HexKey(const HexKey&) = delete;
  HexKey& operator=(const HexKey&) = delete;
  BytesView View() const { return view_; }

 private:
  uint8_t small_[65];
  Bytes big_;
  BytesView view_;
};
// Nibbles (an even number, no terminator) back to bytes.
Bytes HexToKeybytes(BytesView nibbles);
// Nibbles (optionally terminated) to hex-prefix form, appended to out.
void AppendCompact(Bytes& out, BytesView nibbles);
size_t CompactLen(BytesView nibbles);
// Hex-prefix form to nibbles, with the terminator when the leaf flag is set. Rejects flags other
// than 0-3 and a non-zero pad nibble.
Result<Bytes> CompactToHex(BytesView compact);

inline bool HasTerm(BytesView nibbles) { return !nibbles.empty() && nibbles.back() == kTerminator; }

inline size_t PrefixLen(BytesView a, BytesView b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace eth::trie
