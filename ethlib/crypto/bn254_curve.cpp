#include "ethlib/crypto/bn254_curve.h"

#include <vector>

namespace eth::bn254 {
namespace {

// The curve's parameter x; the optimal ate loop runs over 6x+2.
constexpr uint64_t kX = 4965661367192848881ull;
const uint256 kAteLoop = uint256(kX) * 6 + 2;

using ec::ToJacobian;
using ec::ToAffine;

// Points of G2 live on the twist; untwisted they are (x w^2, y w^3), so a line through them
// evaluated at P = (xp, yp) is nonzero only at w^0 (a*yp), w^1 (b*xp) and w^3 (c).
using Line = ec::Line<Fp2>;

Fp12 evaluate(const Line& l, const G1& p) {
  Fp12 v;
  v.c0.c0 = l.a.Scale(p.y);
  v.c1.c0 = l.b.Scale(p.x);
  v.c1.c1 = l.c;
  return v;
}

// The p^n Frobenius on a twist point: (conj^n(x) * xi^((p^n-1)/3), conj^n(y) * xi^((p^n-1)/2)).
struct TwistFrobenius {
  Fp2 gx[3], gy[3];
  TwistFrobenius() {
    Fp2 xi{Fp::FromUint64(9), Fp::One()};
    const uint256 p = Fp::kModulus;
    Fp2 bx = xi.Pow((p - 1) / 3), by = xi.Pow((p - 1) / 2);
    gx[1] = bx;
    gy[1] = by;
    gx[2] = bx.Pow(p) * bx;
    gy[2] = by.Pow(p) * by;
  }
};

const TwistFrobenius& twistFrobenius() {
  static const TwistFrobenius t;
  return t;
}

G2 frobeniusTwist(const G2& q, int n) {
  const auto& t = twistFrobenius();
  Fp2 x = n % 2 ? q.x.Conjugate() : q.x;
  Fp2 y = n % 2 ? q.y.Conjugate() : q.y;
  return {x * t.gx[n], y * t.gy[n], q.infinity};
}

// f^x for the curve parameter x (a 63-bit exponent).
Fp12 powX(const Fp12& f) { return f.CyclotomicPow(kX); }

// One loop for all pairs, so the accumulator is squared once per bit rather than once per
// bit and pair.
Fp12 multiMillerLoop(std::span<const G1> ps, std::span<const G2> qs) {
  struct Pair {
    G1 p;
    G2 q, q1, q2;
    Jacobian<Fp2> t;
  };
  std::vector<Pair> pairs;
  for (size_t i = 0; i < ps.size() && i < qs.size(); ++i) {
    if (ps[i].infinity || qs[i].infinity) continue;
    G2 q2 = frobeniusTwist(qs[i], 2);
    q2.y = -q2.y;
    pairs.push_back({ps[i], qs[i], frobeniusTwist(qs[i], 1), q2, ToJacobian(qs[i])});
  }
  Fp12 f = Fp12::One();
  if (pairs.empty()) return f;
  Line l;
  for (int i = int(kAteLoop.BitLen()) - 2; i >= 0; --i) {
    f = f.Square();
    bool bit = (kAteLoop.w[i / 64] >> (i % 64)) & 1;
    for (auto& pr : pairs) {
      f = f * evaluate(ec::TangentStep(pr.t), pr.p);
      if (bit && ec::ChordStep(pr.t, pr.q, l)) f = f * evaluate(l, pr.p);
    }
  }
  for (auto& pr : pairs) {
    if (ec::ChordStep(pr.t, pr.q1, l)) f = f * evaluate(l, pr.p);
    if (ec::ChordStep(pr.t, pr.q2, l)) f = f * evaluate(l, pr.p);
  }
  return f;
}

}  // namespace

const uint256 kGroupOrder =
    *uint256::FromString("0x30644e72e131a029b85045b68181585d2833e84879b9709143e1f593f0000001");

const Fp& CurveB() {
  static const Fp b = Fp::FromUint64(3);
  return b;
}

const Fp2& TwistB() {
  static const Fp2 b = Fp2{Fp::FromUint64(3), Fp::Zero()} * Fp2{Fp::FromUint64(9), Fp::One()}.Inverse();
  return b;
}

G1 G1Generator() { return {Fp::FromUint64(1), Fp::FromUint64(2), false}; }

G2 G2Generator() {
  auto fp = [](const char* dec) {
    Fp v;
    Fp::FromUint(*uint256::FromString(dec), v);
    return v;
  };
  static const G2 g{
      {fp("10857046999023057135944570762232829481370756359578518086990519993285655852781"),
       fp("11559732032986387107991004021392285783925812861821192530917403151452391805634")},
      {fp("8495653923123431417604973247489272438418190587263600148770280649306958101930"),
       fp("4082367875863433681332203403145435568316851327593401208105741076214120093531")},
      false};
  return g;
}

bool IsOnCurve(const G1& p) { return ec::IsOnCurve(p, CurveB()); }
bool IsOnCurve(const G2& p) { return ec::IsOnCurve(p, TwistB()); }

bool InSubgroup(const G2& p) { return ec::Mul(ToJacobian(p), kGroupOrder).IsInfinity(); }

G1 Add(const G1& a, const G1& b) { return ToAffine(ec::Add(ToJacobian(a), ToJacobian(b))); }
G1 Mul(const G1& p, const uint256& k) { return ToAffine(ec::Mul(ToJacobian(p), k)); }
G2 Add(const G2& a, const G2& b) { return ToAffine(ec::Add(ToJacobian(a), ToJacobian(b))); }
G2 Mul(const G2& p, const uint256& k) { return ToAffine(ec::Mul(ToJacobian(p), k)); }
G1 Negate(const G1& p) { return ec::Negate(p); }

Fp12 MillerLoop(const G1& p, const G2& q) { return multiMillerLoop({&p, 1}, {&q, 1}); }

Fp12 FinalExponentiation(const Fp12& in) {
  Fp12 f = in.EasyPart();
  // Hard part (p^4 - p^2 + 1)/r = l0 + l1 p + l2 p^2 + l3 p^3 with, in the parameter x,
  // l3 = 1, l2 = 6x^2 + 1, l1 = -36x^3 - 18x^2 - 12x + 1, l0 = -36x^3 - 30x^2 - 18x - 2.
  Fp12 a = powX(f), b = powX(a), c = powX(b);  // f^x, f^x^2, f^x^3
  auto sq = [](const Fp12& v) { return v.CyclotomicSquare(); };
  Fp12 a2 = sq(a), a4 = sq(a2), a8 = sq(a4), a12 = a8 * a4, a16 = sq(a8), a18 = a16 * a2;
  Fp12 b2 = sq(b), b4 = sq(b2), b6 = b4 * b2, b12 = sq(b6), b18 = b12 * b6, b24 = sq(b12),
       b30 = b24 * b6;
  Fp12 c4 = sq(sq(c)), c32 = sq(sq(sq(c4))), c36 = c32 * c4;
  Fp12 f2 = sq(f);
  Fp12 l3 = f;
  Fp12 l2 = b6 * f;
  Fp12 l1 = (c36 * b18 * a12).Conjugate() * f;
  Fp12 l0 = (c36 * b30 * a18 * f2).Conjugate();
  return l0 * l1.Frobenius(1) * l2.Frobenius(2) * l3.Frobenius(3);
}

bool PairingCheck(std::span<const G1> ps, std::span<const G2> qs) {
  return FinalExponentiation(multiMillerLoop(ps, qs)).IsOne();
}

}  // namespace eth::bn254
