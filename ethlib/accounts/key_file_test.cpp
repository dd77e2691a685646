/*
 * Drives key files through encryption and decryption as whole JSON texts, from stored vectors,
 * fresh round trips and deliberately damaged copies. The refusal tests start from one good file
 * written with very cheap scrypt settings, change a field or the cost numbers, and hand the text
 * back to DecryptKey with the right passphrase. The error code carries much of the meaning:
 * kDecrypt stands for a failed MAC, kOther for a file that cannot be accepted at all. The last
 * test checks file naming without any cryptography.
 */
#include "ethlib/accounts/key_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <sstream>

namespace eth::accounts {
namespace {

using json = nlohmann::json;

// n = 16, r = 8, p = 1, so scrypt's table takes 128 * 16 * 8 bytes = 16 KiB and tests can encrypt
// and decrypt repeatedly without noticeable cost.
constexpr ScryptParams kTinyScrypt{1 << 4, 8, 1};

PrivateKey keyFromHex(const std::string& h) { return PrivateKey::FromHex(h).value(); }

// The conformance vectors: each key file must decrypt with its password to its private key, and
// must refuse a wrong password as a wrong password (not as a malformed file).
TEST(KeyStoreConformance, BasicTestsDecryptToExpectedKey) {
  std::ifstream in(std::string(ORVANE_TESTDATA) + "/ethereum-tests/KeyStoreTests/basic_tests.json");
  ASSERT_TRUE(in) << "missing KeyStoreTests";
  json tests = json::parse(in);
  int passed = 0;
  for (const auto& [name, tc] : tests.items()) {
    SCOPED_TRACE(name);
    // The vector nests the key file as an object, while DecryptKey takes text, so it is serialized
    // again first.
    std::string file = tc["json"].dump();
    auto key = DecryptKey(file, tc["password"].get<std::string>());
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(key->privateKey.Hex(), tc["priv"].get<std::string>());
    // Derives the address anew from the decrypted private key, so the check does not depend on
    // what the file says about itself.
    EXPECT_EQ(key->address, PrivateKeyToAddress(key->privateKey).value());
    // One appended character is enough to make the password differ from the right one, whatever
    // the vector uses, even an empty one.
    auto wrong = DecryptKey(file, tc["password"].get<std::string>() + "x");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().code, KeyStoreErrc::kDecrypt);
    EXPECT_EQ(wrong.error().message, "could not decrypt key with given passphrase");
    ++passed;
  }
  // Pins the number of vectors, since an empty or shortened vector file would otherwise pass by
  // running the loop fewer times.
  EXPECT_EQ(passed, 4);
  std::cout << "KeyStoreTests: " << passed << "/" << tests.size() << " passed, 0 skipped\n";
}

TEST(KeyFile, RoundTripWritesStandardV3Layout) {
  auto key = NewKey(keyFromHex("7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d"))
                 .value();
  std::string text = EncryptKey(key, "pass phrase", kTinyScrypt).value();
  json doc = json::parse(text);
  EXPECT_EQ(doc["version"], 3);
  EXPECT_EQ(doc["address"], key.address.Hex());
  EXPECT_EQ(doc["crypto"]["cipher"], "aes-128-ctr");
  EXPECT_EQ(doc["crypto"]["kdf"], "scrypt");
  EXPECT_EQ(doc["crypto"]["kdfparams"]["n"], 16);
  EXPECT_EQ(doc["crypto"]["kdfparams"]["r"], 8);
  EXPECT_EQ(doc["crypto"]["kdfparams"]["p"], 1);
  EXPECT_EQ(doc["crypto"]["kdfparams"]["dklen"], 32);
  // Sizes are in hex digits, two per byte: 64 digits are a 32-byte salt, and the 32 digits of the
  // iv below are 16 bytes, one AES block.
  EXPECT_EQ(doc["crypto"]["kdfparams"]["salt"].get<std::string>().size(), 64u);
  EXPECT_EQ(doc["crypto"]["cipherparams"]["iv"].get<std::string>().size(), 32u);
  // The plaintext never appears in the file.
  EXPECT_EQ(text.find(key.privateKey.Hex()), std::string::npos);
  // UUID version 4, RFC 4122 variant.
  std::string id = doc["id"];
  // Must hold before the indexing below. 36 characters are 32 hex digits and 4 hyphens in groups
  // of 8-4-4-4-12, so the third group starts at index 14 (the version digit) and the fourth at 19
  // (the variant digit).
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);

  auto back = DecryptKey(text, "pass phrase");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->privateKey, key.privateKey);
  EXPECT_EQ(back->id, key.id);
  // Two encryptions of one key differ (fresh salt and iv).
  EXPECT_NE(EncryptKey(key, "pass phrase", kTinyScrypt).value(), text);
}

TEST(KeyFile, LightScryptSettingIsReadable) {
  auto key = NewRandomKey().value();
  // The empty passphrase has to work like any other, so this round trip covers it together with
  // the light settings.
  auto back = DecryptKey(EncryptKey(key, "", kLightScrypt).value(), "");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->privateKey, key.privateKey);
}

// Malformed or hostile key files are refused with an error (never a crash, never a huge
// allocation), and are never mistaken for a wrong passphrase.
TEST(KeyFile, MalformedFilesAreRefused) {
  auto key = NewKey(keyFromHex("0202020202020202020202020202020202020202020202020202020202020202"))
                 .value();
  // Encrypted once and kept const; each case damages its own copy, so one case's change cannot
  // leak into the next.
  const json good = json::parse(EncryptKey(key, "pw", kTinyScrypt).value());
  struct Case {
    const char* name;
    std::function<void(json&)> mutate;
    // Text the error message must contain, which ties the refusal to the intended check and not to
    // some other one.
    const char* wantSubstr;
  };
  const Case cases[] = {
      {"version 2", [](json& d) { d["version"] = 2; }, "version"},
      {"version as text", [](json& d) { d["version"] = "3"; }, "version"},
      {"no crypto", [](json& d) { d.erase("crypto"); }, "crypto"},
      {"cbc cipher", [](json& d) { d["crypto"]["cipher"] = "aes-128-cbc"; }, "cipher"},
      {"unknown kdf", [](json& d) { d["crypto"]["kdf"] = "argon2"; }, "KDF"},
      {"short iv", [](json& d) { d["crypto"]["cipherparams"]["iv"] = "00112233"; }, "iv"},
      {"iv not hex", [](json& d) { d["crypto"]["cipherparams"]["iv"] = "zz"; }, "iv"},
      {"ciphertext too long", [](json& d) { d["crypto"]["ciphertext"] = std::string(66, 'a'); },
       "ciphertext"},
      {"dklen 16", [](json& d) { d["crypto"]["kdfparams"]["dklen"] = 16; }, "dklen"},
      {"n not a power of two", [](json& d) { d["crypto"]["kdfparams"]["n"] = 1000; },
       "power of two"},
      {"n negative", [](json& d) { d["crypto"]["kdfparams"]["n"] = -16; }, "n"},
      {"n needs 64 GiB",
       [](json& d) {
         // scrypt needs 128 * n * r bytes: 2^7 * 2^26 * 2^3 = 2^36, which is 64 GiB.
         d["crypto"]["kdfparams"]["n"] = uint64_t{1} << 26;
         d["crypto"]["kdfparams"]["r"] = 8;
       },
       "memory"},
      {"r zero", [](json& d) { d["crypto"]["kdfparams"]["r"] = 0; }, "r"},
      {"missing salt", [](json& d) { d["crypto"]["kdfparams"].erase("salt"); }, "salt"},
      {"pbkdf2 with sha512",
       [](json& d) {
         d["crypto"]["kdf"] = "pbkdf2";
         // The whole object is replaced because the scrypt fields n, r and p mean nothing to
         // PBKDF2, which reads c and prf instead.
         d["crypto"]["kdfparams"] = {
             {"c", 2}, {"dklen", 32}, {"prf", "hmac-sha512"}, {"salt", "00"}};
       },
       "PRF"},
      {"pbkdf2 zero rounds",
       [](json& d) {
         d["crypto"]["kdf"] = "pbkdf2";
         d["crypto"]["kdfparams"] = {
             {"c", 0}, {"dklen", 32}, {"prf", "hmac-sha256"}, {"salt", "00"}};
       },
       "iteration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = good;
    c.mutate(doc);
    // The passphrase is the right one, so the refusal has to come from the change made to the
    // document.
    auto r = DecryptKey(doc.dump(), "pw");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, KeyStoreErrc::kOther) << r.error().message;
    EXPECT_NE(r.error().message.find(c.wantSubstr), std::string::npos) << r.error().message;
  }
  // Texts that fail before any field can be used: empty input, JSON of the wrong type, a truncated
  // object, and an object with a version but no crypto part.
  for (const char* text : {"", "[]", "{", "null", "{\"version\":3}"}) {
    auto r = DecryptKey(text, "pw");
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().code, KeyStoreErrc::kOther);
  }
}

// Parameters that would make one unlock run for minutes or allocate more than 1 GiB are refused
// before any work starts, naming the parameter; the standard settings stay well inside.
TEST(KeyFile, OverLargeWorkIsRefusedBeforeDeriving) {
  auto key = NewRandomKey().value();
  const json good = json::parse(EncryptKey(key, "pw", kTinyScrypt).value());
  // Replaces the cost numbers but leaves ciphertext and MAC as they were. If such a file got past
  // the bounds, the derived key would not fit the MAC and the error would be kDecrypt, so kOther
  // below shows that the parameters themselves were refused.
  auto scrypt = [&](uint64_t n, uint64_t r, uint64_t p) {
    json d = good;
    d["crypto"]["kdfparams"]["n"] = n;
    d["crypto"]["kdfparams"]["r"] = r;
    d["crypto"]["kdfparams"]["p"] = p;
    return d;
  };
  auto pbkdf2 = [&](uint64_t c) {
    json d = good;
    d["crypto"]["kdf"] = "pbkdf2";
    d["crypto"]["kdfparams"] = {{"c", c}, {"dklen", 32}, {"prf", "hmac-sha256"}, {"salt", "00"}};
    return d;
  };
  struct Case {
    const char* name;
    json doc;
    const char* wantSubstr;
  };
  // The numbers are chosen to reach one bound at a time. With n = 2 and r = 2^17 the table is 128
  // * 2 * 2^17 bytes = 32 MiB, so r*p has to be the reason. With n = 2^23 and r = 1 the table is
  // exactly 2^30 bytes, and the 128 * r * p bytes of blocks push even p = 1 over 1 GiB.
  const Case cases[] = {
      {"pbkdf2 c = 2^32-1", pbkdf2(0xFFFFFFFFu), "iteration count c"},
      {"pbkdf2 c = 2^21+1", pbkdf2((1u << 21) + 1), "iteration count c"},
      {"pbkdf2 c beyond 32 bits", pbkdf2(uint64_t{1} << 40), "iteration count c"},
      {"scrypt p = 8388607 with n = 2", scrypt(2, 1, 8388607), "r*p"},
      {"scrypt r = 2^17 with n = 2", scrypt(2, 1u << 17, 1), "r*p"},
      // 1 GiB of working memory plus 1 GiB of blocks: each half passes on its own.
      {"scrypt n = 2^23, r = 1, p large", scrypt(uint64_t{1} << 23, 1, 1u << 16), "memory"},
      {"scrypt n = 2^23, r = 1, p = 1 just over 1 GiB", scrypt(uint64_t{1} << 23, 1, 1), "memory"},
      {"scrypt n*r*p = 2^25", scrypt(uint64_t{1} << 20, 1, 32), "n*r*p"},
      {"scrypt n = 2^18, r = 8, p = 9", scrypt(uint64_t{1} << 18, 8, 9), "n*r*p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecryptKey(c.doc.dump(), "pw");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, KeyStoreErrc::kOther) << r.error().message;
    EXPECT_NE(r.error().message.find(c.wantSubstr), std::string::npos) << r.error().message;
  }
  // Within the bounds the file is read and the passphrase check fails as usual.
  auto r = DecryptKey(scrypt(2, 8, 6).dump(), "pw");
  // Here r*p is 48 and n*r*p is 96. The passphrase is right, but the file was encrypted with n =
  // 16 and p = 1, so the derivation gives another key and the MAC check fails.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, KeyStoreErrc::kDecrypt) << r.error().message;
}

TEST(KeyFile, AddressFieldMustMatchTheKey) {
  auto key = NewRandomKey().value();
  json doc = json::parse(EncryptKey(key, "pw", kTinyScrypt).value());
  // Forty digits form a well-formed 20-byte address that does not belong to the random key. The
  // MAC does not cover this field, so decryption succeeds and the address comparison has to catch
  // it.
  doc["address"] = std::string(40, '1');
  auto r = DecryptKey(doc.dump(), "pw");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("key content mismatch"), std::string::npos);
}

TEST(KeyFile, TamperedCiphertextIsAWrongPassphrase) {
  auto key = NewRandomKey().value();
  json doc = json::parse(EncryptKey(key, "pw", kTinyScrypt).value());
  std::string ct = doc["crypto"]["ciphertext"];
  // Swaps the first digit for a different hex digit, keeping length and format valid, so the MAC
  // is what fails and not the parsing.
  ct[0] = ct[0] == '0' ? '1' : '0';
  doc["crypto"]["ciphertext"] = ct;
  auto r = DecryptKey(doc.dump(), "pw");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, KeyStoreErrc::kDecrypt);
}

TEST(KeyFile, FileNamesCarryUtcTimeAndAddress) {
  Address a = Address::FromHex("7ef5a6135f1fd6a02593eedc869c6d41d934aef8").value();
  using namespace std::chrono;
  sys_seconds base = sys_days{2016y / March / 22} + 12h + 57min + 55s;
  struct Case {
    // Added to a whole second. 500000000ns must shrink to ".5", and zero must drop the decimal
    // point as well as the digits.
    nanoseconds frac;
    const char* want;
  } cases[] = {
      {920751759ns,
       "UTC--2016-03-22T12-57-55.920751759Z--7ef5a6135f1fd6a02593eedc869c6d41d934aef8"},
      {500000000ns, "UTC--2016-03-22T12-57-55.5Z--7ef5a6135f1fd6a02593eedc869c6d41d934aef8"},
      {0ns, "UTC--2016-03-22T12-57-55Z--7ef5a6135f1fd6a02593eedc869c6d41d934aef8"},
  };
  for (const auto& c : cases) {
    // The cast lets this compile where the system clock ticks more coarsely than nanoseconds, as
    // that conversion is not implicit.
    EXPECT_EQ(KeyFileName(a, system_clock::time_point(base) +
                                 duration_cast<system_clock::duration>(c.frac)),
              c.want);
  }
}

}  // namespace
}  // namespace eth::accounts
