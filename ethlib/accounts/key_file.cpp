/*
 * Turns private keys into version 3 key-file JSON and back, and makes new keys and their file
 * names. EncryptKey derives a key from the passphrase with Scrypt, encrypts the private key with
 * AES-128-CTR and stores a Keccak-256 MAC of the ciphertext. DecryptKey parses the JSON and hands
 * it to decrypt, which validates the fields, derives the key again, compares the MAC and only then
 * decrypts. In both directions the first 16 derived bytes encrypt and the next 16 key the MAC.
 */
#include "ethlib/accounts/key_file.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <nlohmann/json.hpp>
#include <sys/random.h>

#include <cstdio>
#include <ctime>

#include "ethlib/accounts/secret.h"
#include "ethlib/crypto/keccak.h"

namespace eth::accounts {
namespace {

using json = nlohmann::json;

constexpr size_t kDerivedKeyLen = 32;
// dklen comes from the file and sizes an allocation, so it is capped before the buffer is made.
constexpr size_t kMaxDerivedKeyLen = 1024;

// derivedKey holds the passphrase-derived key and wipes it on every path out.
struct DerivedKey {
  std::vector<uint8_t> bytes;
  explicit DerivedKey(size_t n) : bytes(n) {}
  ~DerivedKey() { SecureWipe(bytes.data(), bytes.size()); }
  // Both views assume at least 32 bytes. deriveKey ensures this by rejecting a smaller dklen,
  // EncryptKey by using kDerivedKeyLen.
  BytesView encryptionKey() const { return BytesView(bytes.data(), 16); }
  BytesView macKey() const { return BytesView(bytes.data() + 16, 16); }
};

// getrandom may return fewer bytes than asked or be interrupted by a signal, so this loops until
// all n bytes are filled.
Status randomBytes(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Err("random source unavailable");
    }
    got += static_cast<size_t>(r);
  }
  return {};
}

// CTR mode XORs the input with a key stream, so the same call encrypts and decrypts. The output is
// as long as the input, and out must have room for it.
Status aes128Ctr(BytesView key, BytesView iv, BytesView in, uint8_t* out) {
  try {
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption ctr;
    ctr.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
    ctr.ProcessData(out, in.data(), in.size());
  } catch (const CryptoPP::Exception& e) {
    return Err(std::string("aes-128-ctr: ") + e.what());
  }
  return {};
}

Hash mac(const DerivedKey& dk, BytesView ciphertext) {
  Bytes input = Concat(dk.macKey(), ciphertext);
  Hash h = Keccak256(input);
  // The joined buffer holds a copy of the MAC key, which DerivedKey's destructor does not reach.
  SecureWipe(input.data(), input.size());
  return h;
}

bool constantTimeEqual(BytesView a, BytesView b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  // Differences are collected without an early exit, so the running time does not reveal how many
  // leading bytes matched.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

Result<Bytes> hexField(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return Err(std::string("missing ") + name);
  auto bytes = FromHexLoose(it->get<std::string>());
  if (!bytes) return Err(std::string("invalid ") + name + ": " + bytes.error().message);
  return bytes;
}

Result<uint64_t> uintField(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return Err(std::string("missing kdf parameter ") + name);
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0)
    return static_cast<uint64_t>(it->get<int64_t>());
  if (it->is_number_float()) {
    double d = it->get<double>();
    // Accepts floats that hold a whole number: 262144.0 gives 262144, while 1.5 casts to 1 and
    // fails the comparison. The bound stays below 2^64 (about 1.845e19), beyond which the cast
    // would be undefined; it is tested first for that reason.
    if (d >= 0 && d < 1.8e19 && d == static_cast<double>(static_cast<uint64_t>(d)))
      return static_cast<uint64_t>(d);
  }
  return Err(std::string("invalid kdf parameter ") + name);
}

// deriveKey runs the file's key-derivation function.
Status deriveKey(const json& crypto, std::string_view passphrase,
                 std::unique_ptr<DerivedKey>& out) {
  auto kdfIt = crypto.find("kdf");
  if (kdfIt == crypto.end() || !kdfIt->is_string()) return Err("missing kdf");
  auto paramsIt = crypto.find("kdfparams");
  if (paramsIt == crypto.end() || !paramsIt->is_object()) return Err("missing kdfparams");
  const json& params = *paramsIt;
  auto salt = hexField(params, "salt");
  if (!salt) return std::unexpected(salt.error());
  auto dklen = uintField(params, "dklen");
  if (!dklen) return std::unexpected(dklen.error());
  if (*dklen < kDerivedKeyLen || *dklen > kMaxDerivedKeyLen) return Err("unsupported dklen");
  // The buffer takes the file's full dklen, since the KDF fills all of it. With a dklen of 64, the
  // last 32 bytes are derived but not used.
  out = std::make_unique<DerivedKey>(static_cast<size_t>(*dklen));

  const std::string kdf = kdfIt->get<std::string>();
  if (kdf == "scrypt") {
    auto n = uintField(params, "n");
    auto r = uintField(params, "r");
    auto p = uintField(params, "p");
    if (!n) return std::unexpected(n.error());
    if (!r) return std::unexpected(r.error());
    if (!p) return std::unexpected(p.error());
    // Must precede the casts below: an r of 2^32 + 8 would otherwise be cut down to 8 and
    // accepted.
    if (*r > UINT32_MAX || *p > UINT32_MAX) return Err("scrypt: parameters out of range");
    return Scrypt(passphrase, *salt,
                  ScryptParams{*n, static_cast<uint32_t>(*r), static_cast<uint32_t>(*p)},
                  out->bytes);
  }
  if (kdf == "pbkdf2") {
    auto prf = params.find("prf");
    if (prf == params.end() || !prf->is_string() || prf->get<std::string>() != "hmac-sha256")
      return Err("unsupported PBKDF2 PRF");
    auto c = uintField(params, "c");
    if (!c) return std::unexpected(c.error());
    return Pbkdf2Sha256(passphrase, *salt, *c, out->bytes);
  }
  return Err("unsupported KDF: " + kdf);
}

// Accepts either spelling, lower case first. The result points into doc, so doc must outlive it;
// nullptr means that neither name holds an object.
const json* findCrypto(const json& doc) {
  for (const char* name : {"crypto", "Crypto"}) {
    auto it = doc.find(name);
    if (it != doc.end() && it->is_object()) return &*it;
  }
  return nullptr;
}

KsResult<Key> decrypt(const json& doc, std::string_view passphrase) {
  auto version = doc.find("version");
  // The version must be a JSON integer, so 3.0 and "3" are refused too.
  if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != 3)
    return KsErr(KeyStoreErrc::kOther, "unsupported key file version (want 3)");
  const json* crypto = findCrypto(doc);
  if (crypto == nullptr)
    return KsErr(KeyStoreErrc::kOther, "invalid key file: missing crypto section");
  auto cipher = crypto->find("cipher");
  if (cipher == crypto->end() || !cipher->is_string() ||
      cipher->get<std::string>() != "aes-128-ctr")
    return KsErr(KeyStoreErrc::kOther, "cipher not supported");
  auto cipherParams = crypto->find("cipherparams");
  if (cipherParams == crypto->end() || !cipherParams->is_object())
    return KsErr(KeyStoreErrc::kOther, "invalid key file: missing cipherparams");
  auto iv = hexField(*cipherParams, "iv");
  auto ciphertext = hexField(*crypto, "ciphertext");
  auto wantMac = hexField(*crypto, "mac");
  // The first bad field in this order names the error. No field may be dereferenced before this
  // loop has passed.
  for (const auto* field : {&iv, &ciphertext, &wantMac})
    if (!*field) return KsErr(KeyStoreErrc::kOther, "invalid key file: " + field->error().message);
  if (iv->size() != 16) return KsErr(KeyStoreErrc::kOther, "invalid key file: iv must be 16 bytes");
  if (ciphertext->empty() || ciphertext->size() > 32)
    return KsErr(KeyStoreErrc::kOther, "invalid key file: ciphertext must be 1 to 32 bytes");

  std::unique_ptr<DerivedKey> dk;
  if (auto ok = deriveKey(*crypto, passphrase, dk); !ok) return KsErr(ok.error());
  // A wrong passphrase yields a different MAC key and so ends here, as does an altered ciphertext
  // or mac. CTR itself would decrypt to wrong bytes without any error, so this check has to come
  // before decryption.
  if (!constantTimeEqual(mac(*dk, *ciphertext).View(), *wantMac))
    return KsErr(KeyStoreErrc::kDecrypt);

  Key key;
  // A key of fewer than 32 bytes was stored without its leading zeros.
  uint8_t* dst = key.privateKey.data() + (32 - ciphertext->size());
  if (auto ok = aes128Ctr(dk->encryptionKey(), *iv, *ciphertext, dst); !ok)
    return KsErr(ok.error());
  auto address = PrivateKeyToAddress(key.privateKey);
  if (!address) return KsErr(KeyStoreErrc::kOther, "invalid key file: " + address.error().message);
  // The address comes from the decrypted key; the file's own address field is only compared with
  // it.
  key.address = *address;
  // A missing or unparsable address is ignored; only a valid one that differs fails the
  // decryption.
  if (auto want = doc.find("address"); want != doc.end() && want->is_string()) {
    auto fileAddress = Address::FromHex(want->get<std::string>());
    if (fileAddress && *fileAddress != key.address)
      return KsErr(KeyStoreErrc::kOther, "key content mismatch: have account " + key.address.Hex() +
                                             ", want " + fileAddress->Hex());
  }
  // The id is optional. Without hyphens a UUID is 32 hex digits, or 16 bytes; anything else is
  // skipped and does not fail the decryption.
  if (auto id = doc.find("id"); id != doc.end() && id->is_string()) {
    std::string text = id->get<std::string>();
    std::erase(text, '-');
    if (auto raw = FromHex(text); raw && raw->size() == 16)
      std::copy(raw->begin(), raw->end(), key.id.begin());
  }
  return key;
}

}  // namespace

Key::~Key() { SecureWipe(privateKey.data(), privateKey.size()); }

// The address is derived from the private key, but the id is random, so two calls with the same
// private key give different ids.
Result<Key> NewKey(const PrivateKey& privateKey) {
  auto address = PrivateKeyToAddress(privateKey);
  if (!address) return std::unexpected(address.error());
  Key key;
  key.privateKey = privateKey;
  key.address = *address;
  if (auto ok = randomBytes(key.id.data(), key.id.size()); !ok) return std::unexpected(ok.error());
  // These masks overwrite only the version and variant bits and keep the rest random: 0xff becomes
  // 0x4f in byte 6 and 0xbf in byte 8.
  key.id[6] = static_cast<uint8_t>((key.id[6] & 0x0f) | 0x40);  // version 4
  key.id[8] = static_cast<uint8_t>((key.id[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return key;
}

Result<Key> NewRandomKey() {
  auto priv = GeneratePrivateKey();
  if (!priv) return std::unexpected(priv.error());
  auto key = NewKey(*priv);
  // NewKey has made its own copy by now, so the local one is wiped whether or not it succeeded.
  SecureWipe(priv->data(), priv->size());
  return key;
}

Result<std::string> EncryptKey(const Key& key, std::string_view passphrase,
                               const ScryptParams& params) {
  // Both values are drawn anew on each call, so encrypting the same key twice with one passphrase
  // gives different files. Reusing a derived key with the same IV would repeat the CTR key stream.
  uint8_t salt[32];
  uint8_t iv[16];
  if (auto ok = randomBytes(salt, sizeof salt); !ok) return std::unexpected(ok.error());
  if (auto ok = randomBytes(iv, sizeof iv); !ok) return std::unexpected(ok.error());
  DerivedKey dk(kDerivedKeyLen);
  if (auto ok = Scrypt(passphrase, BytesView(salt, sizeof salt), params, dk.bytes); !ok)
    return std::unexpected(ok.error());
  // The full 32 bytes are written, leading zeros included, although decrypt also accepts shorter
  // ciphertexts.
  Bytes ciphertext(32);
  if (auto ok = aes128Ctr(dk.encryptionKey(), BytesView(iv, sizeof iv), key.privateKey.View(),
                          ciphertext.data());
      !ok)
    return std::unexpected(ok.error());
  json doc = {
      {"address", key.address.Hex()},
      {"crypto",
       {{"cipher", "aes-128-ctr"},
        {"ciphertext", Hex(ciphertext)},
        {"cipherparams", {{"iv", Hex(BytesView(iv, sizeof iv))}}},
        {"kdf", "scrypt"},
        {"kdfparams",
         {{"dklen", kDerivedKeyLen},
          {"n", params.n},
          {"p", params.p},
          {"r", params.r},
          {"salt", Hex(BytesView(salt, sizeof salt))}}},
        {"mac", mac(dk, ciphertext).Hex()}}},
      {"id", FormatUUID(key.id)},
      {"version", 3},
  };
  return doc.dump();
}

KsResult<Key> DecryptKey(std::string_view keyJson, std::string_view passphrase) {
  // With exceptions off, malformed text gives a discarded value, which must be tested before doc
  // is used.
  json doc = json::parse(keyJson, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object())
    return KsErr(KeyStoreErrc::kOther, "invalid key file: not a JSON object");
  return decrypt(doc, passphrase);
}

// Needs no passphrase, so the result is what the file states and is not checked against the
// encrypted key; decrypt makes that comparison.
Result<Address> KeyFileAddress(std::string_view keyJson) {
  json doc = json::parse(keyJson, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Err("not a JSON object");
  auto it = doc.find("address");
  if (it == doc.end() || !it->is_string()) return Err("no address field");
  auto address = Address::FromHex(it->get<std::string>());
  if (!address) return Err("invalid address field: " + address.error().message);
  return address;
}

std::string KeyFileName(const Address& address, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  // Division truncates toward zero, so times before 1970 need a correction: half a second before
  // the epoch gives secs 0 and frac -500000000, which become -1 and 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tm);
  std::string out = std::string("UTC--") + stamp;
  if (frac != 0) {
    char digits[16];
    // Padding to nine digits keeps the decimal place: 50000000 ns prints as .050000000 and is
    // trimmed to .05. Since frac is not zero here, the trimming stops at a digit; a whole second
    // gets no fraction.
    std::snprintf(digits, sizeof digits, ".%09ld", frac);
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z--" + address.Hex();
}

std::string FormatUUID(const std::array<uint8_t, 16>& id) {
  std::string h = Hex(BytesView(id.data(), id.size()));
  // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

}  // namespace eth::accounts
