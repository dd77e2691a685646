#include "ethlib/accounts/kdf.h"

#include <cryptopp/hmac.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/scrypt.h>
#include <cryptopp/sha.h>

#include <new>
#include <string>

namespace eth::accounts {
namespace {

constexpr uint64_t kMaxScryptMemory = uint64_t{1} << 30;
// Key files are outside input, so the work of one unlock is bounded too, not only its memory:
// eight times the standard settings (scrypt n*r*p = 2^21, PBKDF2 c = 2^18). Beyond that a
// crafted file would keep the node busy for minutes or hours before the passphrase is checked.
constexpr uint64_t kMaxScryptWork = uint64_t{1} << 24;
// r*p also sets the size of the blocks and the number of passes over them, whatever n is.
constexpr uint64_t kMaxScryptBlocks = uint64_t{1} << 16;
constexpr uint64_t kMaxPbkdf2Rounds = uint64_t{1} << 21;

const CryptoPP::byte* bytePtr(std::string_view s) {
  return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

Status checkScrypt(const ScryptParams& p, size_t dklen) {
  if (p.n < 2 || (p.n & (p.n - 1)) != 0) return Err("scrypt: n must be a power of two above 1");
  if (p.r == 0) return Err("scrypt: r must be positive");
  if (p.p == 0) return Err("scrypt: p must be positive");
  const uint64_t rp = uint64_t{p.r} * p.p;
  if (rp > kMaxScryptBlocks) return Err("scrypt: r*p above " + std::to_string(kMaxScryptBlocks));
  // The working array (128*r*n bytes) and the blocks (128*r*p) are alive together.
  if (p.n > kMaxScryptMemory / 128 / p.r ||
      128 * uint64_t{p.r} * p.n + 128 * rp > kMaxScryptMemory)
    return Err("scrypt: parameters need more than 1 GiB of memory");
  if (p.n > kMaxScryptWork / rp)
    return Err("scrypt: n*r*p above " + std::to_string(kMaxScryptWork));
  if (dklen == 0) return Err("scrypt: empty derived key");
  return {};
}

}  // namespace

Status Scrypt(std::string_view passphrase, BytesView salt, const ScryptParams& params,
              std::span<uint8_t> out) {
  if (auto ok = checkScrypt(params, out.size()); !ok) return ok;
  try {
    CryptoPP::Scrypt kdf;
    kdf.DeriveKey(out.data(), out.size(), bytePtr(passphrase), passphrase.size(), salt.data(),
                  salt.size(), params.n, params.r, params.p);
  } catch (const CryptoPP::Exception& e) {
    return Err(std::string("scrypt: ") + e.what());
  } catch (const std::bad_alloc&) {
    return Err("scrypt: out of memory");
  }
  return {};
}

Status Pbkdf2Sha256(std::string_view passphrase, BytesView salt, uint64_t c,
                    std::span<uint8_t> out) {
  if (c == 0) return Err("pbkdf2: iteration count c out of range");
  if (c > kMaxPbkdf2Rounds) return Err("pbkdf2: iteration count c above " + std::to_string(kMaxPbkdf2Rounds));
  if (out.empty()) return Err("pbkdf2: empty derived key");
  try {
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
    kdf.DeriveKey(out.data(), out.size(), 0, bytePtr(passphrase), passphrase.size(), salt.data(),
                  salt.size(), static_cast<unsigned int>(c));
  } catch (const CryptoPP::Exception& e) {
    return Err(std::string("pbkdf2: ") + e.what());
  }
  return {};
}

}  // namespace eth::accounts
