#include "ethlib/crypto/kzg.h"

#include <algorithm>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/bls12_381_pairing.h"
#include "ethlib/crypto/sha256.h"

namespace eth::crypto {
namespace {

using namespace bls12_381;

// [s]G2 of the KZG setup of the Ethereum ceremony (the second G2 point), compressed.
constexpr const char* kSetupG2Hex =
    "b5bfd7dd8cdeb128843bc287230af38926187075cbfbefa81009a2ce615ac53d2914e5870cb452d2afaaab24f3499f72"
    "185cbfee53492714734429b7b38608e23926c911cceceac9a36851477ba4c60b087041de621000edc98edada20c1def2";

const G2& setupG2() {
  static const G2 s = *DecompressG2(*FromHex(kSetupG2Hex));
  return s;
}

Result<uint256> readFieldElement(BytesView be32) {
  uint256 v = uint256::FromBigEndian(be32);
  if (v >= kBlsModulus) return Err("kzg: field element not below the modulus");
  return v;
}

// A commitment or proof: a compressed G1 point in the subgroup, or the point at infinity.
Result<G1> readG1(BytesView be48) {
  auto p = DecompressG1(be48);
  if (!p) return std::unexpected(p.error());
  if (!InSubgroup(*p)) return Err("kzg: point not in subgroup");
  return p;
}

// The proof shows q(X) = (p(X) - y)/(X - z) committed to, that is
// e(C - [y]G1, G2) == e(proof, [s - z]G2). Moving [z]proof to the left,
// e(C - [y]G1 + [z]proof, -G2) * e(proof, [s]G2) == 1: both G2 points are then fixed and the
// only scalar multiplications are in G1, where they are cheaper.
bool verifyProof(const G1& commitment, const uint256& z, const uint256& y, const G1& proof) {
  static const G2 negG2 = ec::Negate(G2Generator());
  using J = ec::Jacobian<Fp>;
  J left = ec::Add(ec::ToJacobian(commitment), ec::Mul(ec::ToJacobian(proof), z));
  left = ec::Add(left, ec::Mul(ec::ToJacobian(ec::Negate(G1Generator())), y));
  const G1 ps[2] = {ec::ToAffine(left), proof};
  const G2 qs[2] = {negG2, setupG2()};
  return PairingCheck(ps, qs);
}

}  // namespace

const uint256 kBlsModulus = kGroupOrder;

std::array<uint8_t, 32> KzgToVersionedHash(BytesView commitment) {
  Hash h = Sha256(commitment);
  std::array<uint8_t, 32> out;
  std::copy(h.begin(), h.end(), out.begin());
  out[0] = kBlobCommitmentVersionKzg;
  return out;
}

Result<Bytes> KzgPointEvaluation(BytesView input) {
  if (input.size() != kPointEvaluationInputSize) return Err("kzg: invalid input length");
  BytesView versionedHash = input.subspan(0, 32), commitmentBytes = input.subspan(96, 48);
  auto expected = KzgToVersionedHash(commitmentBytes);
  if (!std::equal(expected.begin(), expected.end(), versionedHash.begin())) {
    return Err("kzg: mismatched versioned hash");
  }
  auto z = readFieldElement(input.subspan(32, 32));
  if (!z) return std::unexpected(z.error());
  auto y = readFieldElement(input.subspan(64, 32));
  if (!y) return std::unexpected(y.error());
  auto commitment = readG1(commitmentBytes);
  if (!commitment) return std::unexpected(commitment.error());
  auto proof = readG1(input.subspan(144, 48));
  if (!proof) return std::unexpected(proof.error());
  if (!verifyProof(*commitment, *z, *y, *proof)) return Err("kzg: proof verification failed");
  Bytes out(64, 0);
  uint256(kFieldElementsPerBlob).ToBigEndian(out.data());
  kBlsModulus.ToBigEndian(out.data() + 32);
  return out;
}

}  // namespace eth::crypto
