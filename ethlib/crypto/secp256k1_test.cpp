/*
 * Tests signing and recovery against a known key and address, the rejection of malformed input,
 * and the range rules for signature values. The round trip derives the address from the private
 * key and again from the signature, and both must agree.
 */
#include "ethlib/crypto/secp256k1.h"

#include <gtest/gtest.h>

#include "ethlib/crypto/keccak.h"

namespace eth {
namespace {

PrivateKey key(const char* hex) { return PrivateKey(*PrivateKey::FromHex(hex)); }

TEST(Secp256k1, SignRecoverRoundTrip) {
  // The well-known key 0x45a915e4...: address 0xa94f5374fce5edbc8e2a8697c15331677e6ebf0b.
  auto k = key("45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8");
  auto addr = PrivateKeyToAddress(k);
  ASSERT_TRUE(addr);
  EXPECT_EQ(addr->Hex(), "a94f5374fce5edbc8e2a8697c15331677e6ebf0b");
  Hash digest = Keccak256(AsView("message"));
  auto sig = Sign(digest, k);
  ASSERT_TRUE(sig);
  // s occupies bytes 32 to 63 of the signature, after r; it must come out in the low half.
  auto s = uint256::FromBigEndian(BytesView(sig->data() + 32, 32));
  EXPECT_LE(s, kSecp256k1HalfN);
  auto back = Recover(digest, *sig);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *addr);
}

TEST(Secp256k1, BadInputIsAnError) {
  EXPECT_FALSE(Sign(Hash(), PrivateKey()));  // zero key
  Signature sig;
  sig[64] = 4;
  EXPECT_EQ(RecoverPublicKey(Hash(), sig).error().message, "invalid signature recovery id");
  sig[64] = 0;
  EXPECT_FALSE(RecoverPublicKey(Hash(), sig));  // r = s = 0
  for (auto& b : sig.bytes) b = 0xff;
  // The fill above also set the recovery id to 0xff; resetting it gets past the id check, so r and
  // s cause the failure.
  sig[64] = 1;
  EXPECT_FALSE(RecoverPublicKey(Hash(), sig));  // r, s >= n
}

TEST(Secp256k1, SignatureValueRules) {
  struct Case { uint8_t v; uint256 r, s; bool homestead, ok; };
  const uint256 one = 1;
  // Covers a bad v, zero r, zero s and r = n. The pair with s = n/2 + 1 differs only in the
  // homestead flag, which flips the outcome.
  for (auto c : {Case{0, one, one, true, true}, Case{2, one, one, false, false},
                 Case{0, 0, one, false, false}, Case{0, one, 0, false, false},
                 Case{1, one, kSecp256k1HalfN + 1, false, true},
                 Case{1, one, kSecp256k1HalfN + 1, true, false},
                 Case{0, kSecp256k1N, one, false, false}}) {
    EXPECT_EQ(ValidateSignatureValues(c.v, c.r, c.s, c.homestead), c.ok)
        << int(c.v) << " " << c.r.ToHex() << " " << c.s.ToHex();
  }
}

}  // namespace
}  // namespace eth
