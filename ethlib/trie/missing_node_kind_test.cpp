#include <gtest/gtest.h>

#include "ethlib/trie/trie.h"

namespace eth::trie {
namespace {

// A missing node is known by the error's kind: a message that merely starts like one (a key or
// a wrapper's text) is not one.
TEST(MissingNodeKind, ToldByKindNotByText) {
  EXPECT_FALSE(IsMissingNode(Error(std::string(kMissingNodePrefix) + "00")));
  Hash root;
  root[0] = 1;
  auto opened = Trie::Open(root, nullptr);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(IsMissingNode(opened.error())) << opened.error().message;
  EXPECT_EQ(opened.error().message.rfind(kMissingNodePrefix, 0), 0u);
}

}  // namespace
}  // namespace eth::trie
