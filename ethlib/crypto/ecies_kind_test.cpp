// Callers tell a message that does not decrypt from other failures by the error's kind.

#include <gtest/gtest.h>

#include "ethlib/crypto/ecies.h"

namespace eth {
namespace {

TEST(EciesKind, EveryUndecryptableMessageIsOfKindEcies) {
  const PrivateKey key = GeneratePrivateKey().value();
  const PrivateKey other = GeneratePrivateKey().value();
  const Bytes msg = EciesEncrypt(PublicKeyFromPrivate(key).value(), Bytes{1, 2, 3}).value();
  Bytes noPrefix = msg, offCurve = msg;
  noPrefix[0] = 0x02;
  offCurve[1] ^= 0xff;
  // In order, these fail the length check, the prefix check, the curve check and the tag check,
  // which reaches each kEcies return in EciesDecrypt.
  for (const auto& [bytes, with] : {std::pair{Bytes{}, key}, std::pair{noPrefix, key},
                                    std::pair{offCurve, key}, std::pair{msg, other}}) {
    auto r = EciesDecrypt(with, bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrorKind::kEcies)) << r.error().message;
  }
  // The message is intact, so the failure comes from SharedSecret and is passed on unchanged.
  auto badKey = EciesDecrypt(PrivateKey(), msg);
  ASSERT_FALSE(badKey.has_value());
  EXPECT_FALSE(badKey.error().Is(ErrorKind::kEcies)) << "the key is at fault, not the message";

  // EciesDecrypt translates exactly this kind into kEcies, so the kind SharedSecret reports is
  // pinned here as well.
  PublicKey offCurveKey = PublicKey::FromView(BytesView(offCurve).subspan(1, 64));
  auto secret = SharedSecret(key, offCurveKey);
  ASSERT_FALSE(secret.has_value());
  EXPECT_TRUE(secret.error().Is(ErrorKind::kInvalidPublicKey));
}

}  // namespace
}  // namespace eth
