#include "ethlib/crypto/keccak.h"

#include <gtest/gtest.h>

namespace eth {
namespace {

TEST(Keccak, KnownDigests) {
  EXPECT_EQ(kEmptyCodeHash.Hex(), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(kEmptyRootHash.Hex(), "56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");
  EXPECT_EQ(kEmptyUncleHash.Hex(), "1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347");
  EXPECT_EQ(Keccak256(AsView("abc")).Hex(),
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

}  // namespace
}  // namespace eth
