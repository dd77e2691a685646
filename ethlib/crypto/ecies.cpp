/*
 * Encrypts a message to a secp256k1 public key and decrypts it with the matching private key. Both
 * directions run the shared secret through deriveKeys and authenticate with tag. Encryption makes
 * a new key pair and IV for each message; decryption rebuilds the secret from the public key in
 * the message and checks the tag before it runs AES. No state is kept between calls.
 */
#include "ethlib/crypto/ecies.h"

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>
#include <sys/random.h>

#include <cstring>

#include "ethlib/crypto/aes.h"
#include "ethlib/crypto/sha256.h"

namespace eth {
namespace {

constexpr size_t kPubLen = 65, kIvLen = 16, kTagLen = 32, kKeyLen = 16;

struct Keys {
  Bytes enc;  // AES-128 key
  Hash mac;   // HMAC-SHA-256 key
};

// NIST SP 800-56 concatenation KDF with SHA-256 and no shared info; 32 bytes is one block.
Keys deriveKeys(const FixedBytes<32>& secret) {
  const uint8_t counter[4] = {0, 0, 0, 1};
  const Hash k = Sha256(Concat(BytesView(counter, 4), secret.View()));
  return {Bytes(k.begin(), k.begin() + kKeyLen), Sha256(BytesView(k.data() + kKeyLen, kKeyLen))};
}

Hash tag(const Hash& macKey, BytesView ivAndCipher) {
  CryptoPP::HMAC<CryptoPP::SHA256> hmac(macKey.data(), macKey.size());
  hmac.Update(ivAndCipher.data(), ivAndCipher.size());
  Hash out;
  hmac.Final(out.data());
  return out;
}

}  // namespace

Result<Bytes> EciesEncrypt(const PublicKey& recipient, BytesView plaintext) {
  auto ephemeral = GeneratePrivateKey();
  if (!ephemeral) return std::unexpected(ephemeral.error());
  auto secret = SharedSecret(*ephemeral, recipient);
  if (!secret) return std::unexpected(secret.error());
  const Keys keys = deriveKeys(*secret);
  uint8_t iv[kIvLen];
  // The signed cast makes both -1 and a short read compare unequal to 16, so a partly filled IV is
  // not used.
  if (getrandom(iv, sizeof iv, 0) != ssize_t(sizeof iv)) return Err("reading the random source failed");
  auto cipher = AesCtr(keys.enc, BytesView(iv, kIvLen), plaintext);
  if (!cipher) return std::unexpected(cipher.error());
  auto pub = PublicKeyFromPrivate(*ephemeral);
  if (!pub) return std::unexpected(pub.error());

  Bytes out{0x04};
  Append(out, pub->View());
  // The tag starts here, at offset 65, and so leaves out the prefix and public key.
  const size_t ivAt = out.size();
  Append(out, BytesView(iv, kIvLen));
  Append(out, *cipher);
  const Hash t = tag(keys.mac, BytesView(out).subspan(ivAt));
  Append(out, t.View());
  return out;
}

Result<Bytes> EciesDecrypt(const PrivateKey& key, BytesView message) {
  // The minimum, 113 bytes, is an empty ciphertext; it also keeps the size subtractions below from
  // wrapping.
  if (message.size() < kPubLen + kIvLen + kTagLen)
    return Err(ErrorKind::kEcies, "ecies: message too short");
  if (message[0] != 0x04) return Err(ErrorKind::kEcies, "ecies: invalid ephemeral public key");
  const PublicKey ephemeral = PublicKey::FromView(message.subspan(1, 64));
  auto secret = SharedSecret(key, ephemeral);
  if (!secret) {
    // Only a bad point is blamed on the message; a bad private key keeps its own error kind.
    if (secret.error().Is(ErrorKind::kInvalidPublicKey))
      return Err(ErrorKind::kEcies, "ecies: invalid ephemeral public key");
    return std::unexpected(secret.error());
  }
  const Keys keys = deriveKeys(*secret);
  // A 116-byte message gives 116 - 65 - 32 = 19 bytes here: the IV and 3 of ciphertext.
  const BytesView ivAndCipher = message.subspan(kPubLen, message.size() - kPubLen - kTagLen);
  const Hash want = tag(keys.mac, ivAndCipher);
  // The comparison takes constant time, so timing does not reveal how many tag bytes matched.
  if (!CryptoPP::VerifyBufsEqual(want.data(), message.data() + message.size() - kTagLen, kTagLen))
    return Err(ErrorKind::kEcies, "ecies: invalid message authentication code");
  return AesCtr(keys.enc, ivAndCipher.first(kIvLen), ivAndCipher.subspan(kIvLen));
}

}  // namespace eth
