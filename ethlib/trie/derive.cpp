#include "ethlib/trie/derive.h"

#include "ethlib/rlp/rlp.h"
#include "ethlib/trie/trie.h"

namespace eth::trie {

Hash DeriveRoot(size_t count, const std::function<void(size_t, Bytes&)>& encode) {
  Trie t;
  Bytes value;
  for (size_t i = 0; i < count; ++i) {
    value.clear();
    encode(i, value);
    // A memory trie without a database cannot meet a missing node, so updates cannot fail.
    (void)t.Update(rlp::EncodeUint(uint64_t(i)), value);
  }
  return t.Hash();
}

}  // namespace eth::trie
