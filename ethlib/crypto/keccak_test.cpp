#include "ethlib/crypto/keccak.h"

#include <gtest/gtest.h>

#include <random>

namespace eth {
namespace {

TEST(Keccak, KnownDigests) {
  EXPECT_EQ(kEmptyCodeHash.Hex(), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(kEmptyRootHash.Hex(), "56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");
  EXPECT_EQ(kEmptyUncleHash.Hex(), "1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347");
  EXPECT_EQ(Keccak256(AsView("abc")).Hex(),
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

// Lengths around the 136-byte block boundary (where the padding shares or spills a block), fed to
// one hasher in random pieces: the same digest as one call, and Final leaves it ready for reuse.
TEST(Keccak, PiecewiseHashingMatchesOneCall) {
  std::mt19937 rng(99);
  Bytes data(3 * 136 + 9);
  for (auto& b : data) b = uint8_t(rng());
  Keccak256Hasher hasher;
  for (size_t len = 0; len <= data.size(); ++len) {
    const BytesView in(data.data(), len);
    size_t pos = 0;
    while (pos < len) {
      const size_t piece = std::min<size_t>(len - pos, rng() % 150);
      hasher.Update(in.subspan(pos, piece));
      pos += piece;
    }
    ASSERT_EQ(hasher.Final(), Keccak256(in)) << "length " << len;
  }
}

}  // namespace
}  // namespace eth
