#include "ethlib/accounts/kdf.h"

#include <cryptopp/hmac.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/scrypt.h>
#include <cryptopp/sha.h>

#include <limits>
#include <new>

namespace eth::accounts {
namespace {

constexpr uint64_t kMaxScryptMemory = uint64_t{1} << 30;

const CryptoPP::byte* bytePtr(std::string_view s) {
  return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

Status checkScrypt(const ScryptParams& p, size_t dklen) {
  if (p.n < 2 || (p.n & (p.n - 1)) != 0) return Err("scrypt: n must be a power of two above 1");
  if (p.r == 0) return Err("scrypt: r must be positive");
  if (p.p == 0) return Err("scrypt: p must be positive");
  if (uint64_t{p.r} * p.p >= (uint64_t{1} << 30)) return Err("scrypt: r*p too large");
  // 128*r*n bytes of working memory, plus 128*r*p for the blocks themselves.
  if (p.n > kMaxScryptMemory / 128 / p.r || uint64_t{p.p} > kMaxScryptMemory / 128 / p.r)
    return Err("scrypt: parameters need more than 1 GiB of memory");
  // n must also stay below 2^(16r); with r >= 1 and the memory cap above this always holds.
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
  if (c == 0 || c > std::numeric_limits<unsigned int>::max())
    return Err("pbkdf2: iteration count out of range");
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
