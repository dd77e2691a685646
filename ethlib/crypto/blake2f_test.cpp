/*
 * Tests the compression function at two levels. A table of hex inputs goes through Blake2F to
 * check outputs and exact error texts, and the gas function is run on similar inputs. A separate
 * test builds a whole BLAKE2b hash from Blake2bCompress and compares it with Crypto++. The table
 * inputs share kBody, which is 208 bytes, so a 4-byte rounds prefix and a 1-byte flag make the
 * required 213.
 */
#include "ethlib/crypto/blake2f.h"

#include <cryptopp/blake2.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "ethlib/common/hex.h"

namespace eth::crypto {
namespace {

// The state, message and counters shared by the published vectors: the first block of
// BLAKE2b-512("abc").
const std::string kBody =
    "48c9bdf267e6096a3ba7ca8485ae67bb2bf894fe72f36e3cf1361d5f3af54fa5d182e6ad7f520e511f6c3e2b8c68059b"
    "6bbd41fbabd9831f79217e1319cde05b"
    "6162630000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "03000000000000000000000000000000";

// A non-empty error marks a row that must fail with that text, and its output is then ignored.
// Rows 1 and 2 shorten and lengthen the rounds field by one byte, giving 212 and 214 bytes in
// total.
struct Vector {
  std::string name, input, output, error;
};

const Vector kVectors[] = {
    {"0: empty", "", "", "input length for BLAKE2 F precompile should be exactly 213 bytes"},
    {"1: short rounds field", "00000c" + kBody + "01", "",
     "input length for BLAKE2 F precompile should be exactly 213 bytes"},
    {"2: long rounds field", "000000000c" + kBody + "01", "",
     "input length for BLAKE2 F precompile should be exactly 213 bytes"},
    {"3: final flag 2", "0000000c" + kBody + "02", "", "incorrect final block indicator flag"},
    {"4: zero rounds", "00000000" + kBody + "01",
     "08c9bcf367e6096a3ba7ca8485ae67bb2bf894fe72f36e3cf1361d5f3af54fa5d282e6ad7f520e511f6c3e2b8c68059b"
     "9442be0454267ce079217e1319cde05b",
     ""},
    {"5: twelve rounds", "0000000c" + kBody + "01",
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
     "18d38aa8dbf1925ab92386edd4009923",
     ""},
    {"6: not final", "0000000c" + kBody + "00",
     "75ab69d3190a562c51aef8d88f1c2775876944407270c42c9844252c26d2875298743e7f6d5ea2f2d3e8d226039cd31b"
     "4e426ac4f2d3d666a610c2116fde4735",
     ""},
    {"7: one round", "00000001" + kBody + "01",
     "b63a380cb2897d521994a85234ee2c181b5f844d2c624c002677e9703449d2fba551b3a8333bcdf5f2f7e08993d53923"
     "de3d64fcc68c034e717b9293fed7a421",
     ""},
};

TEST(Blake2F, PublishedVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto out = Blake2F(*FromHex(v.input));
    // ASSERT stops the test here, because reading the error of a successful result, or the value
    // of a failed one, would be invalid.
    if (!v.error.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message, v.error);
    } else {
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(Hex(*out), v.output);
    }
  }
}

TEST(Blake2F, GasIsRoundsAndNothingForBadLength) {
  EXPECT_EQ(Blake2FGas(*FromHex("0000000c" + kBody + "01")), 12u);
  // The largest rounds value is cheap to test here, since pricing reads the field and runs no
  // rounds. It also shows that the top byte is not sign-extended into the 64-bit result.
  EXPECT_EQ(Blake2FGas(*FromHex("ffffffff" + kBody + "01")), 0xffffffffull);
  EXPECT_EQ(Blake2FGas(*FromHex("00000c" + kBody + "01")), 0u);
  EXPECT_EQ(Blake2FGas(Bytes{}), 0u);
}

// BLAKE2b-512 of a message spanning several blocks, driven through F with twelve rounds,
// agrees with an independent BLAKE2b: this exercises the byte counter and the final flag.
TEST(Blake2F, DrivesFullBlake2b) {
  Bytes msg(300);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 7 + 1);
  // The start state is the IV with the parameter word folded into h[0]: digest length 64 (0x40),
  // no key, fanout 1 and depth 1. It has to match the unkeyed 64-byte reference below.
  uint64_t h[8] = {0x6a09e667f3bcc908ull ^ 0x01010040, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                   0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                   0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
  // The 300 bytes split into blocks of 128, 128 and 44. The counter passed is the total so far,
  // 128, 256 and then 300, and the final flag is set just for the last. Clearing m on each pass
  // zero-pads the short block.
  for (size_t off = 0; off < msg.size(); off += 128) {
    uint64_t m[16] = {};
    size_t n = std::min<size_t>(128, msg.size() - off);
    for (size_t i = 0; i < n; ++i) m[i / 8] |= uint64_t(msg[off + i]) << (8 * (i % 8));
    const uint64_t t[2] = {off + n, 0};
    Blake2bCompress(12, h, m, t, off + n == msg.size());
  }
  Bytes ours(64);
  // Words are written out little-endian: byte 9 of the digest is bits 8 to 15 of h[1].
  for (int i = 0; i < 64; ++i) ours[i] = uint8_t(h[i / 8] >> (8 * (i % 8)));
  CryptoPP::BLAKE2b ref(false, 64);
  Bytes theirs(64);
  ref.CalculateDigest(theirs.data(), msg.data(), msg.size());
  EXPECT_EQ(Hex(ours), Hex(theirs));
}

// Vector 8 of the published set: 2^32 - 1 rounds, minutes of work, so it runs only on request
// (--gtest_also_run_disabled_tests).
TEST(Blake2F, DISABLED_MaximumRounds) {
  auto out = Blake2F(*FromHex("ffffffff" + kBody + "01"));
  ASSERT_TRUE(out);
  EXPECT_EQ(Hex(*out),
            "fc59093aafa9ab43daae0e914c57635c5402d8e3d2130eb9b3cc181de7f0ecf9b22bf99a7815ce16419e200e01846e6b"
            "5df8cc7703041bbceb571de6631d2615");
}

}  // namespace
}  // namespace eth::crypto
