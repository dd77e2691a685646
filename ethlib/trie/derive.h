#pragma once
// The root of an indexed list (transactions, receipts of a block): a trie mapping RLP(index) to
// the encoding of the item at that index.

#include <functional>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth::trie {

// encode(i, out) appends the encoding of item i to out (which arrives empty).
Hash DeriveRoot(size_t count, const std::function<void(size_t, Bytes&)>& encode);

}  // namespace eth::trie
