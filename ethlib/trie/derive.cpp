#include "ethlib/trie/derive.h"

#include <algorithm>
#include <vector>

#include "ethlib/rlp/rlp.h"
#include "ethlib/trie/ordered_root.h"

namespace eth::trie {

Hash DeriveRoot(size_t count, const std::function<void(size_t, Bytes&)>& encode) {
  // Every item is encoded once into one buffer, then the trie is built from the entries in key
  // order. RLP(index) is at most 9 bytes; keys and values are placed first and viewed after,
  // when the buffers no longer move.
  constexpr size_t kKeyRoom = 9;
  constexpr size_t kMostReserved = size_t(4) << 20;
  Bytes keys(count * kKeyRoom), values, item;
  std::vector<size_t> keyLens(count), valueEnds(count);
  for (size_t i = 0; i < count; ++i) {
    item.clear();
    encode(i, item);
    // A block's items are mostly alike in size: room for all of them, judged by the first,
    // spares the copies and fresh pages of growing a buffer of hundreds of kilobytes step by
    // step. Bounded, since one large first item says nothing of the rest.
    if (i == 0) values.reserve(std::min(count * (item.size() + item.size() / 4), kMostReserved));
    Append(values, item);
    valueEnds[i] = values.size();
    const Bytes key = rlp::EncodeUint(uint64_t(i));
    std::copy(key.begin(), key.end(), keys.begin() + ptrdiff_t(i * kKeyRoom));
    keyLens[i] = key.size();
  }
  std::vector<KeyValue> entries;
  entries.reserve(count);
  for (size_t i = 0, start = 0; i < count; start = valueEnds[i++]) {
    // An empty item is no entry, as a trie update with an empty value deletes.
    if (valueEnds[i] == start) continue;
    entries.push_back({BytesView(keys).subspan(i * kKeyRoom, keyLens[i]),
                       BytesView(values).subspan(start, valueEnds[i] - start)});
  }
  std::ranges::sort(entries, [](const KeyValue& a, const KeyValue& b) {
    return std::ranges::lexicographical_compare(a.key, b.key);
  });
  return OrderedRoot(entries);
}

}  // namespace eth::trie
