/*
 * Wraps libsecp256k1 for signing, public key recovery, address derivation, key generation and
 * Diffie-Hellman. The library calls share one lazily built context, and failures come back as
 * error results. Both address paths, from a signature and from a private key, first obtain a
 * 64-byte public key and then meet in PublicKeyToAddress. ValidateSignatureValues stands apart: it
 * checks number ranges only, and neither Sign nor Recover calls it.
 */
#include "ethlib/crypto/secp256k1.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sys/random.h>

#include <cstring>

#include "ethlib/crypto/keccak.h"

namespace eth {
namespace {

// One context for the process: creation is expensive and a context is safe to share for
// signing and verification once randomised.
const secp256k1_context* context() {
  // A function-local static is initialised exactly once even when threads race here, so
  // randomisation finishes before another caller can see the context.
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    unsigned char seed[32];
    if (getrandom(seed, sizeof seed, 0) == sizeof seed) {
      if (!secp256k1_context_randomize(c, seed)) { /* unrandomised still signs correctly */ }
    }
    return c;
  }();
  return ctx;
}

}  // namespace

const uint256 kSecp256k1N =
    *uint256::FromString("0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
// Must stay below kSecp256k1N, since it is computed from it during initialisation. n is odd, so
// the shift gives (n-1)/2.
const uint256 kSecp256k1HalfN = kSecp256k1N >> 1;

bool IsValidPrivateKey(const PrivateKey& key) {
  return secp256k1_ec_seckey_verify(context(), key.data()) == 1;
}

Result<Signature> Sign(const Hash& digest, const PrivateKey& key) {
  if (!IsValidPrivateKey(key)) return Err("invalid private key");
  secp256k1_ecdsa_recoverable_signature rsig;
  // The null nonce function selects the library's default, RFC 6979, so the same digest and key
  // give the same signature.
  if (!secp256k1_ecdsa_sign_recoverable(context(), &rsig, digest.data(), key.data(), nullptr, nullptr))
    return Err("signing failed");
  Signature out;
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recid, &rsig);
  out[64] = static_cast<uint8_t>(recid);
  return out;
}

Result<PublicKey> RecoverPublicKey(const Hash& digest, const Signature& sig) {
  // Must come before the parse: the library treats an id outside 0..3 as a caller error and by
  // default aborts the process.
  if (sig[64] > 3) return Err("invalid signature recovery id");
  secp256k1_ecdsa_recoverable_signature rsig;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &rsig, sig.data(), sig[64]))
    return Err("invalid signature");
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(context(), &pub, &rsig, digest.data())) return Err("recovery failed");
  uint8_t raw[65];
  size_t len = sizeof raw;
  secp256k1_ec_pubkey_serialize(context(), raw, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // Skips the leading 0x04 format byte, leaving X || Y.
  return PublicKey::FromView(BytesView(raw + 1, 64));
}

Address PublicKeyToAddress(const PublicKey& pub) {
  Hash h = Keccak256(pub.View());
  // An address is the last 20 bytes of the 32-byte hash, hence the offset 12.
  return Address::FromView(BytesView(h.data() + 12, 20));
}

Result<Address> Recover(const Hash& digest, const Signature& sig) {
  auto pub = RecoverPublicKey(digest, sig);
  if (!pub) return std::unexpected(pub.error());
  return PublicKeyToAddress(*pub);
}

Result<PublicKey> PublicKeyFromPrivate(const PrivateKey& key) {
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(context(), &pub, key.data())) return Err("invalid private key");
  uint8_t raw[65];
  size_t len = sizeof raw;
  secp256k1_ec_pubkey_serialize(context(), raw, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  return PublicKey::FromView(BytesView(raw + 1, 64));
}

Result<Address> PrivateKeyToAddress(const PrivateKey& key) {
  auto pub = PublicKeyFromPrivate(key);
  if (!pub) return std::unexpected(pub.error());
  return PublicKeyToAddress(*pub);
}

Result<PrivateKey> GeneratePrivateKey() {
  PrivateKey key;
  // A draw fails only if it is zero or at least n, a chance of about 2^-128, so a second attempt
  // is practically never needed.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
      return Err("reading the random source failed");
    if (IsValidPrivateKey(key)) return key;
  }
  return Err("could not generate a valid private key");
}

Result<FixedBytes<32>> SharedSecret(const PrivateKey& key, const PublicKey& pub) {
  uint8_t raw[65];
  raw[0] = 0x04;
  std::memcpy(raw + 1, pub.data(), 64);
  secp256k1_pubkey point;
  // Restoring the 0x04 prefix lets the library parse the key, which also rejects coordinates that
  // are not on the curve.
  if (!secp256k1_ec_pubkey_parse(context(), &point, raw, sizeof raw)) return Err(ErrorKind::kInvalidPublicKey, "invalid public key");
  if (!IsValidPrivateKey(key) || !secp256k1_ec_pubkey_tweak_mul(context(), &point, key.data()))
    return Err("invalid private key");
  uint8_t compressed[33];
  size_t len = sizeof compressed;
  secp256k1_ec_pubkey_serialize(context(), compressed, &len, &point, SECP256K1_EC_COMPRESSED);
  // The compressed form is a parity byte followed by x; dropping the first byte leaves x alone.
  return FixedBytes<32>::FromView(BytesView(compressed + 1, 32));
}

bool ValidateSignatureValues(uint8_t v, const uint256& r, const uint256& s, bool homestead) {
  if (r.IsZero() || s.IsZero()) return false;
  // Without homestead, s = n/2 + 1 passes; with it, the same s is refused.
  if (homestead && s > kSecp256k1HalfN) return false;
  return r < kSecp256k1N && s < kSecp256k1N && (v == 0 || v == 1);
}

}  // namespace eth
