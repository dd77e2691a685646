/*
 * Checks that decryption undoes encryption and that altered or malformed messages give the
 * expected error texts. The ephemeral key and IV differ on each run, so the tests compare lengths,
 * round trips and errors rather than fixed ciphertext. AesCtr is also tested directly for its size
 * checks.
 */
#include "ethlib/crypto/ecies.h"

#include <gtest/gtest.h>

#include "ethlib/crypto/aes.h"

namespace eth {
namespace {

TEST(Ecies, RoundTripAndTampering) {
  const PrivateKey key = GeneratePrivateKey().value();
  const PrivateKey other = GeneratePrivateKey().value();
  const PublicKey pub = PublicKeyFromPrivate(key).value();
  // Covers the empty message and both sides of the 16-byte AES block; CTR adds no padding, so the
  // size grows by exactly len.
  for (size_t len : {0, 1, 16, 17, 300}) {
    const Bytes plain(len, uint8_t(len));
    const Bytes msg = EciesEncrypt(pub, plain).value();
    ASSERT_EQ(msg.size(), 65 + 16 + len + 32);
    EXPECT_EQ(EciesDecrypt(key, msg).value(), plain);
    EXPECT_EQ(EciesDecrypt(other, msg).error().message, "ecies: invalid message authentication code");
    // Any flipped bit in IV, ciphertext or tag is caught by the tag.
    for (size_t at : {size_t{65}, msg.size() - 33, msg.size() - 1}) {
      // Offset 65 is the first IV byte and size - 33 the last byte before the tag; for len 0 that
      // is 80, still in the IV.
      Bytes bad = msg;
      bad[at] ^= 0x01;
      EXPECT_EQ(EciesDecrypt(key, bad).error().message, "ecies: invalid message authentication code") << at;
    }
  }
}

TEST(Ecies, MalformedMessagesAreErrors) {
  const PrivateKey key = GeneratePrivateKey().value();
  const Bytes msg = EciesEncrypt(PublicKeyFromPrivate(key).value(), Bytes{1, 2, 3}).value();
  struct Case {
    Bytes message;
    std::string error;
  };
  Bytes noPrefix = msg, offCurve = msg;
  noPrefix[0] = 0x02;
  offCurve[1] ^= 0xff;  // x no longer matches y on the curve
  // The 112-byte cut is one short of the minimum, 65 + 16 + 32 = 113.
  const Case cases[] = {
      {Bytes{}, "ecies: message too short"},
      {Bytes(msg.begin(), msg.begin() + 112), "ecies: message too short"},
      {noPrefix, "ecies: invalid ephemeral public key"},
      {offCurve, "ecies: invalid ephemeral public key"},
  };
  for (const auto& c : cases) EXPECT_EQ(EciesDecrypt(key, c.message).error().message, c.error);
  EXPECT_EQ(EciesDecrypt(PrivateKey(), msg).error().message, "invalid private key");
}

TEST(Aes, CtrRejectsBadSizes) {
  EXPECT_EQ(AesCtr(Bytes(15), Bytes(16), Bytes{}).error().message, "invalid AES key length");
  EXPECT_EQ(AesCtr(Bytes(16), Bytes(8), Bytes{}).error().message, "invalid AES IV length");
  const Bytes text = {1, 2, 3, 4, 5};
  // CTR XORs the text with a keystream, so a second pass with the same key and IV restores it.
  EXPECT_EQ(AesCtr(Bytes(32, 7), Bytes(16, 9), AesCtr(Bytes(32, 7), Bytes(16, 9), text).value()).value(), text);
}

}  // namespace
}  // namespace eth
