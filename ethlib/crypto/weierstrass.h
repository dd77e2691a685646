#pragma once
// Group law of the short Weierstrass curves y^2 = x^3 + b (a = 0) over any field type F with
// +, -, *, Square(), Inverse(), IsZero(), One() and Zero(): shared by the BN254 and BLS12-381
// groups over their base fields and quadratic extensions. Inputs are public; nothing aims at
// constant time.

#include "ethlib/common/uint256.h"

namespace eth::ec {

// Jacobian coordinates (X/Z^2, Y/Z^3); Z = 0 is the point at infinity.
template <typename F>
struct Jacobian {
  F x, y, z;
  bool IsInfinity() const { return z.IsZero(); }
  static Jacobian Infinity() { return {F::One(), F::One(), F::Zero()}; }
};

template <typename F>
struct Affine {
  F x, y;
  bool infinity = true;
};

template <typename F>
Jacobian<F> ToJacobian(const Affine<F>& a) {
  if (a.infinity) return Jacobian<F>::Infinity();
  return {a.x, a.y, F::One()};
}

template <typename F>
Affine<F> ToAffine(const Jacobian<F>& j) {
  if (j.IsInfinity()) return {};
  F zi = j.z.Inverse();
  F zi2 = zi.Square();
  return {j.x * zi2, j.y * zi2 * zi, false};
}

// Doubling for a = 0 curves (dbl-2009-l).
template <typename F>
Jacobian<F> Double(const Jacobian<F>& p) {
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
Jacobian<F> Add(const Jacobian<F>& p, const Jacobian<F>& q) {
  if (p.IsInfinity()) return q;
  if (q.IsInfinity()) return p;
  F z1z1 = p.z.Square(), z2z2 = q.z.Square();
  F u1 = p.x * z2z2, u2 = q.x * z1z1;
  F s1 = p.y * q.z * z2z2, s2 = q.y * p.z * z1z1;
  if (u1 == u2) {
    if (s1 == s2) return Double(p);
    return Jacobian<F>::Infinity();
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

// k*p with a fixed window of four bits: one addition per nonzero window instead of one per
// set bit.
template <typename F>
Jacobian<F> Mul(const Jacobian<F>& p, const uint256& k) {
  Jacobian<F> table[16];  // table[i] = i*p
  table[0] = Jacobian<F>::Infinity();
  for (int i = 1; i < 16; ++i) table[i] = Add(table[i - 1], p);
  Jacobian<F> r = Jacobian<F>::Infinity();
  for (int window = int(k.BitLen() + 3) / 4 - 1; window >= 0; --window) {
    for (int j = 0; j < 4; ++j) r = Double(r);
    unsigned digit = (k.w[window / 16] >> (4 * (window % 16))) & 0xf;
    if (digit) r = Add(r, table[digit]);
  }
  return r;
}

template <typename F>
bool IsOnCurve(const Affine<F>& p, const F& b) {
  return p.infinity || p.y.Square() == p.x.Square() * p.x + b;
}

template <typename F>
Affine<F> Negate(const Affine<F>& p) {
  return p.infinity ? p : Affine<F>{p.x, -p.y, false};
}

// Line functions for Miller loops over a twist. For a twist point T = (x, y) and a line of
// twist slope l through it, a pairing evaluates a*yp + b*xp + c at P = (xp, yp), each term at
// the power of w its curve's untwisting puts it on, with a = 1, b = -l, c = l*x - y up to a
// common factor from the twist's field, which the final exponentiation removes; so no step
// needs an inversion.
template <typename F>
struct Line {
  F a, b, c;
};

// Tangent at T = (X, Y, Z), scaled by 2*Y*Z^3; then T = 2T.
template <typename F>
Line<F> TangentStep(Jacobian<F>& t) {
  F x2 = t.x.Square(), z2 = t.z.Square();
  F three_x2 = x2 + x2 + x2;
  F yz = t.y * t.z;
  F y2 = t.y.Square();
  Line<F> l{(yz + yz) * z2, -(three_x2 * z2), three_x2 * t.x - (y2 + y2)};
  t = Double(t);
  return l;
}

// Chord through T and the affine point Q, scaled by Z*(xq*Z^2 - X); then T = T + Q.
// False when the line is vertical (T = -Q): vertical lines lie in a subfield the final
// exponentiation removes, so they contribute nothing.
template <typename F>
bool ChordStep(Jacobian<F>& t, const Affine<F>& q, Line<F>& l) {
  F z2 = t.z.Square();
  F n = q.y * z2 * t.z - t.y;
  F d = t.z * (q.x * z2 - t.x);
  if (d.IsZero()) {
    if (n.IsZero()) {
      l = TangentStep(t);
      return true;
    }
    t = Jacobian<F>::Infinity();
    return false;
  }
  l = Line<F>{d, -n, n * q.x - d * q.y};
  t = Add(t, ToJacobian(q));
  return true;
}

}  // namespace eth::ec
