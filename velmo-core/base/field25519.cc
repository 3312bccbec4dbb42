/*
 * Computes modulo 2^255 - 19 on values split into limbs, where limb[i] weighs 2^(51·i). One value
 * can have several limb patterns, so the arithmetic only keeps limbs small enough for the next
 * operation, and to_bytes alone produces the unique form. The zero, equality and sign tests
 * therefore all go through to_bytes. Inversion and the square root's power are chains of multiply
 * built on a shared prefix.
 */
#include "base/field25519.h"

namespace velmo::field25519 {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr u64 kMask = (u64{1} << 51) - 1;

u64 load64(const unsigned char* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Carries every limb into the next, the top one back into the lowest times 19 (2^255 = 19).
Element carried(Element a) {
  // The second round is needed because folding the top carry into limb 0 can push that limb past
  // 51 bits again.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      a.limb[i + 1] += a.limb[i] >> 51;
      a.limb[i] &= kMask;
    }
    a.limb[0] += 19 * (a.limb[4] >> 51);
    a.limb[4] &= kMask;
  }
  return a;
}

Element squared_times(Element a, int times) {
  for (int i = 0; i < times; ++i) a = square(a);
  return a;
}

// a^(2^250 - 1) and a^11, the common start of the inversion and the square root's power.
struct Powers {
  Element p250;
  Element p11;
};

// Squaring n times multiplies the exponent by 2^n, so the multiplication that follows fills the
// freed low bits with ones: p5 is 22 + 9 = 31, and p10 is 31·32 + 31 = 1023 = 2^10 - 1.
Powers powers(const Element& a) {
  const Element a2 = square(a);
  const Element a9 = multiply(squared_times(a2, 2), a);
  const Element a11 = multiply(a9, a2);
  const Element p5 = multiply(square(a11), a9);  // 2^5 - 1
  const Element p10 = multiply(squared_times(p5, 5), p5);
  const Element p20 = multiply(squared_times(p10, 10), p10);
  const Element p40 = multiply(squared_times(p20, 20), p20);
  const Element p50 = multiply(squared_times(p40, 10), p10);
  const Element p100 = multiply(squared_times(p50, 50), p50);
  const Element p200 = multiply(squared_times(p100, 100), p100);
  const Element p250 = multiply(squared_times(p200, 50), p50);
  return {p250, a11};
}

}  // namespace

Element from_integer(std::uint32_t n) {
  Element e;
  e.limb[0] = n;
  return e;
}

// Limb i starts at bit 51·i: limb 1 at bit 51 is byte 6 shifted by 3. The last load starts at byte
// 24, so nothing past byte 31 is read. Values from p to 2^255 - 1 are accepted unreduced.
Element from_bytes(const unsigned char* s) {
  Element e;
  e.limb[0] = load64(s) & kMask;
  e.limb[1] = (load64(s + 6) >> 3) & kMask;
  e.limb[2] = (load64(s + 12) >> 6) & kMask;
  e.limb[3] = (load64(s + 19) >> 1) & kMask;
  e.limb[4] = (load64(s + 24) >> 12) & kMask;
  return e;
}

std::array<unsigned char, 32> to_bytes(const Element& a) {
  Element t = carried(a);
  // t is below 2^255 now; subtract p once when t >= p, which is when t + 19 reaches 2^255.
  u64 q = (t.limb[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (t.limb[i] + q) >> 51;
  // Adding 19 and dropping bit 255 below subtracts p. For t = p, limb 0 becomes 2^51, the carry
  // ripples upward and every limb ends at 0.
  t.limb[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    t.limb[i + 1] += t.limb[i] >> 51;
    t.limb[i] &= kMask;
  }
  t.limb[4] &= kMask;
  std::array<unsigned char, 32> out{};
  int bit = 0;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 51; ++j, ++bit) {
      if ((t.limb[i] >> j) & 1) out[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
    }
  }
  return out;
}

Element add(const Element& a, const Element& b) {
  Element r;
  for (int i = 0; i < 5; ++i) r.limb[i] = a.limb[i] + b.limb[i];
  return carried(r);
}

// a + 4p - b keeps every limb positive for limbs below 2^53.
Element subtract(const Element& a, const Element& b) {
  constexpr u64 kFourP0 = 4 * ((u64{1} << 51) - 19);
  constexpr u64 kFourP = 4 * ((u64{1} << 51) - 1);
  Element r;
  r.limb[0] = a.limb[0] + kFourP0 - b.limb[0];
  for (int i = 1; i < 5; ++i) r.limb[i] = a.limb[i] + kFourP - b.limb[i];
  return carried(r);
}

// Negating zero leaves the limbs of p rather than zeros; is_zero still holds since to_bytes
// reduces them.
Element negate(const Element& a) { return subtract(Element{}, a); }

Element multiply(const Element& a, const Element& b) {
  const u64* x = a.limb.data();
  const u64* y = b.limb.data();
  // Products of weight 2^255 and above wrap around times 19. With limbs below 2^52 these factors
  // fit 64 bits and each sum of five products fits 128.
  const u64 y1 = 19 * y[1], y2 = 19 * y[2], y3 = 19 * y[3], y4 = 19 * y[4];
  u128 r0 = u128{x[0]} * y[0] + u128{x[1]} * y4 + u128{x[2]} * y3 + u128{x[3]} * y2 + u128{x[4]} * y1;
  u128 r1 = u128{x[0]} * y[1] + u128{x[1]} * y[0] + u128{x[2]} * y4 + u128{x[3]} * y3 + u128{x[4]} * y2;
  u128 r2 = u128{x[0]} * y[2] + u128{x[1]} * y[1] + u128{x[2]} * y[0] + u128{x[3]} * y4 + u128{x[4]} * y3;
  u128 r3 = u128{x[0]} * y[3] + u128{x[1]} * y[2] + u128{x[2]} * y[1] + u128{x[3]} * y[0] + u128{x[4]} * y4;
  u128 r4 = u128{x[0]} * y[4] + u128{x[1]} * y[3] + u128{x[2]} * y[2] + u128{x[3]} * y[1] + u128{x[4]} * y[0];
  r1 += static_cast<u64>(r0 >> 51);
  r2 += static_cast<u64>(r1 >> 51);
  r3 += static_cast<u64>(r2 >> 51);
  r4 += static_cast<u64>(r3 >> 51);
  Element r;
  r.limb[0] = (static_cast<u64>(r0) & kMask) + 19 * static_cast<u64>(r4 >> 51);
  r.limb[1] = static_cast<u64>(r1) & kMask;
  r.limb[2] = static_cast<u64>(r2) & kMask;
  r.limb[3] = static_cast<u64>(r3) & kMask;
  r.limb[4] = static_cast<u64>(r4) & kMask;
  // The folded carry can make limb 0 far wider than 51 bits; this last carry leaves limb 1 only
  // slightly above 2^51, within the bound the next multiply needs.
  r.limb[1] += r.limb[0] >> 51;
  r.limb[0] &= kMask;
  return r;
}

Element square(const Element& a) { return multiply(a, a); }

Element invert(const Element& a) {
  const Powers p = powers(a);
  return multiply(squared_times(p.p250, 5), p.p11);  // 2^255 - 32 + 11 = p - 2
}

Element power_2_252_minus_3(const Element& a) {
  return multiply(squared_times(powers(a).p250, 2), a);  // 2^252 - 4 + 1
}

bool is_zero(const Element& a) {
  const auto bytes = to_bytes(a);
  unsigned char any = 0;
  for (unsigned char b : bytes) any |= b;
  return any == 0;
}

bool equal(const Element& a, const Element& b) { return to_bytes(a) == to_bytes(b); }

// p is odd, so for nonzero a exactly one of a and -a is negative: 1 is, p - 1 is not.
bool is_negative(const Element& a) { return (to_bytes(a)[0] & 1) != 0; }

}  // namespace velmo::field25519
