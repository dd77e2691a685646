/*
 * Supplies the BLS12-381 curve constants, group operations and compressed point encoding.
 * Arithmetic converts affine points to Jacobian form, calls the shared curve templates and
 * converts back. Decompression reads flags and x coordinates, then solves the curve equation for
 * the y whose sign the flag asks for; compression is the reverse. G1 and G2 share these templates
 * and differ in field, curve constant and coordinate count.
 */
#include "ethlib/crypto/bls12_381_curve.h"

#include <algorithm>

#include "ethlib/common/hex.h"

namespace eth::bls12_381 {
namespace {

using ec::ToAffine;
using ec::ToJacobian;

constexpr uint8_t kCompressedFlag = 0x80, kInfinityFlag = 0x40, kSignFlag = 0x20;

// The literal must be valid hex for exactly 48 bytes and lie below the modulus, or the constant
// will not hold the intended value.
Fp hexFp(const char* hex) {  // 96 hex digits, for the constants below
  Fp out;
  Fp::FromBigEndian(*FromHex(hex), out);
  return out;
}

// Reads the flags and the coordinates of a compressed point; infinity sets `infinity` and
// leaves the coordinates alone.
template <size_t Size>
Status readCompressed(BytesView in, bool& infinity, bool& largest, std::array<Fp, Size / 48>& coords) {
  if (in.size() != Size) return Err("bls12-381: compressed point has wrong length");
  const uint8_t flags = in[0] & 0xe0;
  if (!(flags & kCompressedFlag)) return Err("bls12-381: point not in compressed form");
  infinity = flags & kInfinityFlag;
  largest = flags & kSignFlag;
  Bytes body(in.begin(), in.end());
  // The modulus has 381 bits, so a 48-byte coordinate leaves three spare bits for the flags. They
  // must be cleared before the bytes are read as a number.
  body[0] &= 0x1f;
  if (infinity) {
    // Infinity has a single accepted form, 0xc0 followed by zeros. A sign flag or any other set
    // bit is refused.
    if (largest || std::any_of(body.begin(), body.end(), [](uint8_t b) { return b != 0; })) {
      return Err("bls12-381: malformed point at infinity");
    }
    return {};
  }
  for (size_t i = 0; i < coords.size(); ++i) {
    // Flags are stripped from the first coordinate alone. In G2's second one, a set top bit makes
    // the number exceed the modulus, so it fails here.
    if (!Fp::FromBigEndian(BytesView(body).subspan(48 * i, 48), coords[i])) {
      return Err("bls12-381: coordinate exceeds modulus");
    }
  }
  return {};
}

template <typename F, size_t Size>
std::array<uint8_t, Size> writeCompressed(const ec::Affine<F>& p, std::array<Fp, Size / 48> coords) {
  std::array<uint8_t, Size> out{};
  if (p.infinity) {
    out[0] = kCompressedFlag | kInfinityFlag;
    return out;
  }
  for (size_t i = 0; i < coords.size(); ++i) {
    auto be = coords[i].ToBigEndian();
    std::copy(be.begin(), be.end(), out.begin() + 48 * i);
  }
  // The flags are added after the copy, which would otherwise overwrite them.
  out[0] |= kCompressedFlag | (p.y.IsLexLargest() ? kSignFlag : 0);
  return out;
}

// The point above x with the requested sign of y.
template <typename F>
Result<ec::Affine<F>> lift(const F& x, const F& b, bool largest) {
  // Sqrt may return either root of x^3 + b. For nonzero y exactly one of y and -y is the larger,
  // so a mismatch with the flag is cured by negating.
  F y;
  if (!(x.Square() * x + b).Sqrt(y)) return Err("bls12-381: point not on curve");
  if (y.IsLexLargest() != largest) y = -y;
  return ec::Affine<F>{x, y, false};
}

}  // namespace

// The static is built on first call, so other static initialisers can use it in any order.
const Fp& CurveB() {
  static const Fp b = Fp::FromUint64(4);
  return b;
}

const Fp2& TwistB() {
  static const Fp2 b{Fp::FromUint64(4), Fp::FromUint64(4)};
  return b;
}

G1 G1Generator() {
  static const G1 g{
      hexFp("17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb"),
      hexFp("08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1"),
      false};
  return g;
}

G2 G2Generator() {
  static const G2 g{
      {hexFp("024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bdb8"),
       hexFp("13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b7e")},
      {hexFp("0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a695160d12c923ac9cc3baca289e193548608b82801"),
       hexFp("0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab572e99ab3f370d275cec1da1aaa9075ff05f79be")},
      false};
  return g;
}

bool IsOnCurve(const G1& p) { return ec::IsOnCurve(p, CurveB()); }
bool IsOnCurve(const G2& p) { return ec::IsOnCurve(p, TwistB()); }
// This tests the order alone, not the curve equation, so call IsOnCurve first for points from
// outside. Infinity passes.
bool InSubgroup(const G1& p) { return ec::Mul(ToJacobian(p), kGroupOrder).IsInfinity(); }
bool InSubgroup(const G2& p) { return ec::Mul(ToJacobian(p), kGroupOrder).IsInfinity(); }

G1 Add(const G1& a, const G1& b) { return ToAffine(ec::Add(ToJacobian(a), ToJacobian(b))); }
// Staying in Jacobian form during the multiplication leaves the costly field inversion to the one
// final conversion.
G1 Mul(const G1& p, const uint256& k) { return ToAffine(ec::Mul(ToJacobian(p), k)); }
G2 Add(const G2& a, const G2& b) { return ToAffine(ec::Add(ToJacobian(a), ToJacobian(b))); }
G2 Mul(const G2& p, const uint256& k) { return ToAffine(ec::Mul(ToJacobian(p), k)); }

Result<G1> DecompressG1(BytesView in) {
  bool infinity = false, largest = false;
  std::array<Fp, 1> x;
  if (auto s = readCompressed<48>(in, infinity, largest, x); !s) return std::unexpected(s.error());
  if (infinity) return G1{};
  return lift(x[0], CurveB(), largest);
}

Result<G2> DecompressG2(BytesView in) {
  bool infinity = false, largest = false;
  std::array<Fp, 2> x;  // imaginary part first
  if (auto s = readCompressed<96>(in, infinity, largest, x); !s) return std::unexpected(s.error());
  if (infinity) return G2{};
  // The encoding puts the imaginary part first while Fp2 takes the real part first, hence the
  // swap. Compress for G2 swaps them back, and the two must stay in step.
  return lift(Fp2{x[1], x[0]}, TwistB(), largest);
}

std::array<uint8_t, 48> Compress(const G1& p) { return writeCompressed<Fp, 48>(p, {p.x}); }
std::array<uint8_t, 96> Compress(const G2& p) { return writeCompressed<Fp2, 96>(p, {p.x.c1, p.x.c0}); }

}  // namespace eth::bls12_381
