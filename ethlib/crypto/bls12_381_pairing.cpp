#include "ethlib/crypto/bls12_381_pairing.h"

#include <vector>

namespace eth::bls12_381 {
namespace {

using Line = ec::Line<Fp2>;

// The twist is of M type: a twist point (x, y) untwists to (x / w^2, y / w^3), so a line
// through such points, evaluated at P = (xp, yp) and scaled by w^3, is nonzero only at w^0 (c),
// w^2 (b*xp) and w^3 (a*yp).
Fp12 evaluate(const Line& l, const G1& p) {
  Fp12 v;
  v.c0.c0 = l.c;
  v.c0.c1 = l.b.Scale(p.x);
  v.c1.c1 = l.a.Scale(p.y);
  return v;
}

// One loop for all pairs, so the accumulator is squared once per bit rather than once per
// bit and pair.
Fp12 multiMillerLoop(std::span<const G1> ps, std::span<const G2> qs) {
  struct Pair {
    G1 p;
    G2 q;
    ec::Jacobian<Fp2> t;
  };
  std::vector<Pair> pairs;
  for (size_t i = 0; i < ps.size() && i < qs.size(); ++i) {
    if (ps[i].infinity || qs[i].infinity) continue;
    pairs.push_back({ps[i], qs[i], ec::ToJacobian(qs[i])});
  }
  Fp12 f = Fp12::One();
  if (pairs.empty()) return f;
  Line l;
  for (int i = 62; i >= 0; --i) {
    f = f.Square();
    bool bit = (kX >> i) & 1;
    for (auto& pr : pairs) {
      f = f * evaluate(ec::TangentStep(pr.t), pr.p);
      if (bit && ec::ChordStep(pr.t, pr.q, l)) f = f * evaluate(l, pr.p);
    }
  }
  // The parameter is negative: f_{-x} is 1/f_x up to a vertical line, and after the easy part
  // of the final exponentiation the inverse is the conjugate.
  return f.Conjugate();
}

// g^x for g in the cyclotomic subgroup (x is negative: this is the conjugate of g^|x|).
Fp12 powX(const Fp12& g) { return g.CyclotomicPow(kX).Conjugate(); }

}  // namespace

Fp12 MillerLoop(const G1& p, const G2& q) { return multiMillerLoop({&p, 1}, {&q, 1}); }

Fp12 FinalExponentiation(const Fp12& in) {
  Fp12 f = in.EasyPart();
  // Hard part, times 3: 3(p^4 - p^2 + 1)/r = (x - 1)^2 (x + p) (x^2 + p^2 - 1) + 3.
  Fp12 a = powX(f) * f.Conjugate();                           // f^(x-1)
  a = powX(a) * a.Conjugate();                                // f^((x-1)^2)
  Fp12 b = powX(a) * a.Frobenius(1);                          // a^(x+p)
  Fp12 c = powX(powX(b)) * b.Frobenius(2) * b.Conjugate();  // b^(x^2+p^2-1)
  return c * f.Square() * f;
}

bool PairingCheck(std::span<const G1> ps, std::span<const G2> qs) {
  return FinalExponentiation(multiMillerLoop(ps, qs)).IsOne();
}

}  // namespace eth::bls12_381
