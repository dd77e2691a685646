#include "ethlib/crypto/kzg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/bls12_381_pairing.h"

namespace eth::crypto {
namespace {

using namespace bls12_381;

const std::string kVectorDir = std::string(ORVANE_TESTDATA) +
                               "/ethereum-tests-modern/GeneralStateTests/Pyspecs/cancun/eip4844_blobs/";

struct Vector {
  std::string name;
  Bytes input;
  bool valid;
};

// Whether a state test's name says the precompile call succeeds; nullopt for cases about
// gas rather than the input.
std::optional<bool> expectedFromName(const std::string& name) {
  if (name.find("insufficient_gas") != std::string::npos) return std::nullopt;
  if (name.find("success_True") != std::string::npos) return true;
  if (name.find("success_False") != std::string::npos) return false;
  if (name.find("verify_kzg_proof_case_correct_proof") != std::string::npos) return true;
  if (name.find("verify_kzg_proof_case_") != std::string::npos) return false;
  if (name.ends_with("-correct]")) return true;
  if (name.ends_with("-incorrect]")) return false;
  ADD_FAILURE() << "no expectation in the name " << name;
  return std::nullopt;
}

// The state tests pass their transaction data unchanged to the precompile.
std::vector<Vector> loadVectors() {
  std::vector<Vector> out;
  for (const char* file : {"point_evaluation_precompile_external_vectors.json", "valid_precompile_calls.json",
                           "invalid_precompile_calls.json", "point_evaluation_precompile_calls.json"}) {
    std::ifstream f(kVectorDir + file);
    EXPECT_TRUE(f) << file;
    if (!f) continue;
    auto doc = nlohmann::json::parse(f);
    for (const auto& [name, test] : doc.items()) {
      auto expected = expectedFromName(name);
      if (!expected) continue;
      for (const auto& data : test["transaction"]["data"]) {
        auto input = FromHexLoose(data.get<std::string>());
        EXPECT_TRUE(input) << name;
        if (input) out.push_back({name, *input, *expected});
      }
    }
  }
  return out;
}

Bytes word(const uint256& v) {
  auto a = v.ToBigEndian();
  return Bytes(a.begin(), a.end());
}

// An input for commitment C = [c]G1 to the polynomial of constant value y: the proof is the
// point at infinity, for any z.
Bytes constantPolynomialInput(const uint256& y, const uint256& z) {
  auto commitment = Compress(Mul(G1Generator(), y));
  auto proof = Compress(G1{});
  auto hash = KzgToVersionedHash(commitment);
  return Concat(hash, word(z), word(y), commitment, proof);
}

TEST(KzgPointEvaluation, PublishedVectors) {
  auto vectors = loadVectors();
  ASSERT_GT(vectors.size(), 100u);
  size_t valid = 0;
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    auto out = KzgPointEvaluation(v.input);
    ASSERT_EQ(bool(out), v.valid) << (out ? std::string("succeeded") : out.error().message);
    if (out) {
      ++valid;
      EXPECT_EQ(*out, Concat(word(4096), word(kBlsModulus)));
    }
  }
  EXPECT_GT(valid, 40u);
}

// No single-bit change to a valid input may still verify; changes to the commitment come with
// its new versioned hash, so that they reach the curve code rather than the hash check. The
// input's polynomial is not constant (its proof is not the point at infinity), so z matters.
TEST(KzgPointEvaluation, EveryBitOfAValidInputMatters) {
  Bytes valid;
  for (const auto& v : loadVectors()) {
    if (v.valid && v.input.size() == kPointEvaluationInputSize && v.input[144] != 0xc0) {
      valid = v.input;
      break;
    }
  }
  ASSERT_EQ(valid.size(), kPointEvaluationInputSize);
  ASSERT_TRUE(KzgPointEvaluation(valid));
  for (size_t bit = 0; bit < 8 * valid.size(); bit += 3) {
    Bytes in = valid;
    in[bit / 8] ^= uint8_t(1 << (bit % 8));
    if (bit / 8 >= 96 && bit / 8 < 144) {
      auto h = KzgToVersionedHash(BytesView(in).subspan(96, 48));
      std::copy(h.begin(), h.end(), in.begin());
    }
    EXPECT_FALSE(KzgPointEvaluation(in)) << "bit " << bit;
  }
}

TEST(KzgPointEvaluation, ReturnValueAndConstants) {
  auto out = KzgPointEvaluation(constantPolynomialInput(7, 12345));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(Hex(*out),
            "0000000000000000000000000000000000000000000000000000000000001000"
            "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
  EXPECT_EQ(kPointEvaluationGas, 50000u);
  // The setup point decompresses into G2's subgroup.
  auto s = DecompressG2(*FromHex("b5bfd7dd8cdeb128843bc287230af38926187075cbfbefa81009a2ce615ac53d2914e5870cb452d2afaaab24f3499f72"
                                 "185cbfee53492714734429b7b38608e23926c911cceceac9a36851477ba4c60b087041de621000edc98edada20c1def2"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(InSubgroup(*s));
}

TEST(KzgPointEvaluation, MalformedInputs) {
  const Bytes good = constantPolynomialInput(7, 12345);
  ASSERT_TRUE(KzgPointEvaluation(good));
  auto with = [&](size_t offset, BytesView bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
    return b;
  };
  auto rehash = [](Bytes b) {
    auto h = KzgToVersionedHash(BytesView(b).subspan(96, 48));
    std::copy(h.begin(), h.end(), b.begin());
    return b;
  };
  Bytes wrongVersion = good;
  wrongVersion[0] = 0x02;
  // z = r is congruent to 0 but not canonical; y likewise.
  Bytes zAtModulus = with(32, word(kBlsModulus));
  Bytes yAtModulus = with(64, word(kBlsModulus));
  // A point on the curve outside the subgroup, as commitment or as proof.
  auto stray = Compress(G1{Fp::Zero(), Fp::FromUint64(2), false});
  Bytes strayCommitment = rehash(with(96, stray));
  Bytes strayProof = with(144, stray);
  Bytes offCurveProof = with(144, *FromHex("8" + std::string(94, '0') + "3"));
  Bytes uncompressedProof = with(144, Bytes(48, 0));
  // Infinity encoded with stray bits.
  Bytes badInfinity = with(144, *FromHex("c0" + std::string(92, '0') + "01"));
  // The wrong value y for the committed polynomial.
  Bytes wrongY = rehash(with(64, word(8)));
  const std::string length = "kzg: invalid input length", hash = "kzg: mismatched versioned hash",
                    canonical = "kzg: field element not below the modulus",
                    subgroup = "kzg: point not in subgroup";
  struct Case {
    std::string name;
    Bytes in;
    std::string error;
  };
  const Case cases[] = {
      {"empty", {}, length},
      {"one byte short", Bytes(good.begin(), good.end() - 1), length},
      {"one byte long", Concat(good, Bytes{0}), length},
      {"versioned hash version", wrongVersion, hash},
      {"versioned hash altered", with(1, Bytes{0x55}), hash},
      {"zeros", Bytes(192, 0), hash},
      {"z not canonical", zAtModulus, canonical},
      {"y not canonical", yAtModulus, canonical},
      {"commitment outside subgroup", strayCommitment, subgroup},
      {"proof outside subgroup", strayProof, subgroup},
      {"proof off curve", offCurveProof, "bls12-381: point not on curve"},
      {"proof without compression flag", uncompressedProof, "bls12-381: point not in compressed form"},
      {"proof infinity with stray bits", badInfinity, "bls12-381: malformed point at infinity"},
      {"wrong evaluation", wrongY, "kzg: proof verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = KzgPointEvaluation(c.in);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.error);
  }
}

TEST(KzgPointEvaluation, InfinityCommitmentToZeroPolynomial) {
  // The zero polynomial commits to the point at infinity; its value is 0 everywhere.
  auto inf = Compress(G1{});
  Bytes in = Concat(KzgToVersionedHash(inf), word(5), word(0), inf, inf);
  EXPECT_TRUE(KzgPointEvaluation(in));
  Bytes wrong = Concat(KzgToVersionedHash(inf), word(5), word(1), inf, inf);
  EXPECT_FALSE(KzgPointEvaluation(wrong));
}

}  // namespace
}  // namespace eth::crypto
