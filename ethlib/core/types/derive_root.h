#pragma once
// Roots of the transaction and receipt lists of a block: the trie that maps RLP(index) to the
// encoded item.

#include <cstddef>
#include <functional>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth {

Hash DeriveListRoot(size_t count, const std::function<Bytes(size_t)>& encodeItem);

}  // namespace eth
