#pragma once
// LeafIterator visits every (key, value) of a trie in ascending key order, loading nodes from the
// trie's database as it goes without keeping them in the trie. It walks the content the trie had
// when the iterator was made; later changes to the trie do not disturb it, and once made it no
// longer touches the Trie object (only the nodes and the database).

#include <vector>

#include "ethlib/trie/trie.h"

namespace eth::trie {

class LeafIterator {
 public:
  // Starts at the first key not below start.
  explicit LeafIterator(const Trie& trie, BytesView start = {});

  // Moves to the next leaf; false at the end or on an error (see Error()).
  bool Next();
  // Views valid until the next call to Next().
  BytesView Key() const { return key_; }
  BytesView Value() const { return value_; }
  Status Error() const { return err_; }

 private:
  struct Frame {
    detail::NodePtr node;
    size_t pathLen;
    int next = 0;  // branch: position in visiting order; short node: 1 once entered
  };
  bool belowStart(bool complete) const;
  bool emit(const detail::Node& value);
  bool step();

  const NodeDatabase* db_;
  uint32_t gen_;
  Bytes start_;  // nibbles, no terminator
  Bytes path_;
  std::vector<Frame> stack_;
  Bytes key_;
  BytesView value_;
  Status err_;
  bool done_ = false;
};

}  // namespace eth::trie
