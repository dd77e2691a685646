// BasicTests/keyaddrtest.json from the shared Ethereum test vectors: brain-wallet style keys
// (the Keccak-256 of a seed word) and their addresses.
//
// Skipped: recovering the address from "sig_of_emptystring". The file does not say which digest
// was signed, and the signatures recover to the address over none of Keccak-256(""), SHA-256(""),
// SHA3-256(""), Keccak-256(Keccak-256("")) or the zero hash, with either recovery id. Only the
// signature value rules are checked on them ("horse" has a high s: valid before Homestead only).

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/aes.h"
#include "ethlib/crypto/ecies.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth {
namespace {

TEST(BasicTests, KeyAddrTest) {
  std::ifstream f(std::string(ORVANE_TESTDATA) + "/ethereum-tests/BasicTests/keyaddrtest.json");
  ASSERT_TRUE(f.good());
  const auto tests = nlohmann::json::parse(f);
  const Hash digest = Keccak256(BytesView());
  int checked = 0;
  for (const auto& t : tests) {
    const std::string seed = t["seed"];
    SCOPED_TRACE(seed);
    const PrivateKey key = PrivateKey::FromHex(t["key"].get<std::string>()).value();
    const Address addr = Address::FromHex(t["addr"].get<std::string>()).value();
    EXPECT_EQ(Keccak256(AsView(seed)), Hash(key));
    EXPECT_EQ(PrivateKeyToAddress(key).value(), addr);

    const auto& sig = t["sig_of_emptystring"];
    const uint64_t v = std::stoull(sig["v"].get<std::string>());
    const uint256 r = uint256::FromString(sig["r"].get<std::string>()).value();
    const uint256 s = uint256::FromString(sig["s"].get<std::string>()).value();
    ASSERT_TRUE(v == 27 || v == 28);
    EXPECT_TRUE(ValidateSignatureValues(uint8_t(v - 27), r, s, false));
    EXPECT_EQ(ValidateSignatureValues(uint8_t(v - 27), r, s, true), s <= kSecp256k1HalfN);
    // This key's own signature of that digest recovers to the address.
    EXPECT_EQ(Recover(digest, Sign(digest, key).value()).value(), addr);
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

// BasicTests/crypto.json: AES-CTR (zero initial counter) and the peer protocol's ECIES.
TEST(BasicTests, CryptoVectors) {
  std::ifstream f(std::string(ORVANE_TESTDATA) + "/ethereum-tests/BasicTests/crypto.json");
  ASSERT_TRUE(f.good());
  const auto tests = nlohmann::json::parse(f);
  int checked = 0;
  for (const auto& [name, t] : tests.items()) {
    SCOPED_TRACE(name);
    const Bytes key = FromHex(t["key"].get<std::string>()).value();
    const Bytes cipher = FromHex(t["cipher"].get<std::string>()).value();
    const std::string type = t["decryption_type"];
    Result<Bytes> plain;
    if (type == "aes_ctr") {
      plain = AesCtr(key, Bytes(16, 0), cipher);
    } else if (type == "ecies_sec1_altered") {
      plain = EciesDecrypt(PrivateKey::FromView(key), cipher);
    } else {
      ADD_FAILURE() << "unknown decryption type " << type;
      continue;
    }
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(Hex(*plain), t["payload"].get<std::string>());
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

}  // namespace
}  // namespace eth
