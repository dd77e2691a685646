/*
 * Compares SHA-256 and RIPEMD-160 with published digests for inputs from empty to a million bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "ethlib/crypto/ripemd160.h"
#include "ethlib/crypto/sha256.h"

namespace eth {
namespace {

TEST(Digests, Sha256AndRipemd160KnownVectors) {
  struct Case {
    std::string in, sha256, ripemd160;
  };
  const std::string million(1000000, 'a');
  // The lengths exercise padding: 56 bytes leave no room for the length field and force a second
  // block, while 1,000,000 is exactly 15,625 blocks of 64.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "52783243c1697bdbe16d37f97f68f08325dc1528"},
  };
  for (const auto& c : cases) {
    // A failure prints the size, since the input itself may be huge.
    EXPECT_EQ(Sha256(AsView(c.in)).Hex(), c.sha256) << c.in.size();
    EXPECT_EQ(Ripemd160(AsView(c.in)).Hex(), c.ripemd160) << c.in.size();
  }
}

}  // namespace
}  // namespace eth
