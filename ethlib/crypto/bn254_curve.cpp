#include "ethlib/crypto/bn254_curve.h"

#include <vector>

namespace eth::bn254 {
namespace {

// The curve's parameter x; the optimal ate loop runs over 6x+2.
constexpr uint64_t kX = 4965661367192848881ull;
const uint256 kAteLoop = uint256(kX) * 6 + 2;

template <typename F>
Jacobian<F> toJacobian(const Affine<F>& a) {
  if (a.infinity) return {F::One(), F::One(), F::Zero()};
  return {a.x, a.y, F::One()};
}

template <typename F>
F inverse(const F& v) {
  return v.Inverse();
}

template <typename F>
Affine<F> toAffine(const Jacobian<F>& j) {
  if (j.IsInfinity()) return {};
  F zi = inverse(j.z);
  F zi2 = zi.Square();
  return {j.x * zi2, j.y * zi2 * zi, false};
}

// Doubling for a = 0 curves (dbl-2009-l).
template <typename F>
Jacobian<F> dbl(const Jacobian<F>& p) {
  if (p.IsInfinity()) return p;
  F a = p.x.Square(), b = p.y.Square(), c = b.Square();
  F d = (p.x + b).Square() - a - c;
  d = d + d;
  F e = a + a + a;
  F f = e.Square();
  F x3 = f - d - d;
  F c8 = c + c;
  c8 = c8 + c8;
  c8 = c8 + c8;
  F y3 = e * (d - x3) - c8;
  F z3 = p.y * p.z;
  return {x3, y3, z3 + z3};
}

// General addition (add-2007-bl), falling back to doubling for equal points.
template <typename F>
Jacobian<F> add(const Jacobian<F>& p, const Jacobian<F>& q) {
  if (p.IsInfinity()) return q;
  if (q.IsInfinity()) return p;
  F z1z1 = p.z.Square(), z2z2 = q.z.Square();
  F u1 = p.x * z2z2, u2 = q.x * z1z1;
  F s1 = p.y * q.z * z2z2, s2 = q.y * p.z * z1z1;
  if (u1 == u2) {
    if (s1 == s2) return dbl(p);
    return {F::One(), F::One(), F::Zero()};
  }
  F h = u2 - u1;
  F i = (h + h).Square();
  F j = h * i;
  F r = s2 - s1;
  r = r + r;
  F v = u1 * i;
  F x3 = r.Square() - j - v - v;
  F s1j = s1 * j;
  F y3 = r * (v - x3) - s1j - s1j;
  F z3 = ((p.z + q.z).Square() - z1z1 - z2z2) * h;
  return {x3, y3, z3};
}

template <typename F>
Jacobian<F> mul(const Jacobian<F>& p, const uint256& k) {
  Jacobian<F> r{F::One(), F::One(), F::Zero()};
  for (int i = int(k.BitLen()) - 1; i >= 0; --i) {
    r = dbl(r);
    if ((k.w[i / 64] >> (i % 64)) & 1) r = add(r, p);
  }
  return r;
}

// Line functions of the Miller loop. Points of G2 live on the twist; untwisted they are
// (x w^2, y w^3), so a line with twist slope l through a point (x, y) of it, evaluated at
// P = (xp, yp), is yp - l*xp*w + (l*x - y)*w^3: nonzero only at w^0, w^1 and w^3. Lines are
// kept scaled by factors from Fp2, which the final exponentiation removes, so that no step
// needs an inversion; vertical lines lie in Fp6 and are removed the same way, so they are skipped.
struct Line {
  Fp2 a, b, c;  // a + b*w + c*w^3, before a and b take P's coordinates
};

Fp12 evaluate(const Line& l, const G1& p) {
  Fp12 v;
  v.c0.c0 = l.a.Scale(p.y);
  v.c1.c0 = l.b.Scale(p.x);
  v.c1.c1 = l.c;
  return v;
}

// Tangent at T = (X, Y, Z) in Jacobian coordinates, scaled by 2*Y*Z^3; then T = 2T.
Line doublingStep(Jacobian<Fp2>& t) {
  Fp2 x2 = t.x.Square(), z2 = t.z.Square();
  Fp2 three_x2 = x2 + x2 + x2;
  Fp2 yz = t.y * t.z;
  Fp2 y2 = t.y.Square();
  Line l{(yz + yz) * z2, -(three_x2 * z2), three_x2 * t.x - (y2 + y2)};
  t = dbl(t);
  return l;
}

// Chord through T and the affine point Q, scaled by Z*(xq*Z^2 - X); then T = T + Q.
// False when the line is vertical (T = -Q): it contributes nothing.
bool additionStep(Jacobian<Fp2>& t, const G2& q, Line& l) {
  Fp2 z2 = t.z.Square();
  Fp2 n = q.y * z2 * t.z - t.y;
  Fp2 d = t.z * (q.x * z2 - t.x);
  if (d.IsZero()) {
    if (n.IsZero()) {
      l = doublingStep(t);
      return true;
    }
    t = {Fp2::One(), Fp2::One(), Fp2::Zero()};
    return false;
  }
  l = Line{d, -n, n * q.x - d * q.y};
  t = add(t, toJacobian(q));
  return true;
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
Fp12 powX(const Fp12& f) { return f.Pow(uint256(kX)); }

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
    pairs.push_back({ps[i], qs[i], frobeniusTwist(qs[i], 1), q2, toJacobian(qs[i])});
  }
  Fp12 f = Fp12::One();
  if (pairs.empty()) return f;
  Line l;
  for (int i = int(kAteLoop.BitLen()) - 2; i >= 0; --i) {
    f = f.Square();
    bool bit = (kAteLoop.w[i / 64] >> (i % 64)) & 1;
    for (auto& pr : pairs) {
      f = f * evaluate(doublingStep(pr.t), pr.p);
      if (bit && additionStep(pr.t, pr.q, l)) f = f * evaluate(l, pr.p);
    }
  }
  for (auto& pr : pairs) {
    if (additionStep(pr.t, pr.q1, l)) f = f * evaluate(l, pr.p);
    if (additionStep(pr.t, pr.q2, l)) f = f * evaluate(l, pr.p);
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

bool IsOnCurve(const G1& p) {
  return p.infinity || p.y.Square() == p.x.Square() * p.x + CurveB();
}

bool IsOnCurve(const G2& p) {
  return p.infinity || p.y.Square() == p.x.Square() * p.x + TwistB();
}

bool InSubgroup(const G2& p) { return mul(toJacobian(p), kGroupOrder).IsInfinity(); }

G1 Add(const G1& a, const G1& b) { return toAffine(add(toJacobian(a), toJacobian(b))); }
G1 Mul(const G1& p, const uint256& k) { return toAffine(mul(toJacobian(p), k)); }
G2 Add(const G2& a, const G2& b) { return toAffine(add(toJacobian(a), toJacobian(b))); }
G2 Mul(const G2& p, const uint256& k) { return toAffine(mul(toJacobian(p), k)); }
G1 Negate(const G1& p) { return p.infinity ? p : G1{p.x, -p.y, false}; }

Fp12 MillerLoop(const G1& p, const G2& q) {
  const G1 ps[1] = {p};
  const G2 qs[1] = {q};
  return multiMillerLoop(ps, qs);
}

Fp12 FinalExponentiation(const Fp12& in) {
  // Easy part: f^((p^6 - 1)(p^2 + 1)); afterwards f is unitary, so inverting is conjugating.
  Fp12 f = in.Conjugate() * in.Inverse();
  f = f.Frobenius(2) * f;
  // Hard part (p^4 - p^2 + 1)/r = l0 + l1 p + l2 p^2 + l3 p^3 with, in the parameter x,
  // l3 = 1, l2 = 6x^2 + 1, l1 = -36x^3 - 18x^2 - 12x + 1, l0 = -36x^3 - 30x^2 - 18x - 2.
  Fp12 a = powX(f), b = powX(a), c = powX(b);  // f^x, f^x^2, f^x^3
  auto sq = [](const Fp12& v) { return v.Square(); };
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
