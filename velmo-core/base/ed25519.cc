/*
 * Verifies an Ed25519 signature by computing [S]B - [k]A and comparing its encoding with R, the
 * signature's first half. The scalar S is range-checked and both points are decoded before
 * anything is hashed; k is the SHA-512 of R, key and message, reduced modulo the group order.
 * Points stay in extended coordinates, so only the final encoding needs a division. Curve
 * constants and the odd multiples of the base point are computed on first use and shared by all
 * later calls.
 */
#include "base/ed25519.h"

#include <cstring>

#include "base/field25519.h"
#include "base/sha512.h"

namespace velmo {

namespace {

namespace fe = field25519;
using Bytes32 = std::array<unsigned char, 32>;

// Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
  // t is redundant but saves work in add(); each operation has to keep it equal to x*y/z.
  fe::Element x, y, z, t;
};

// The fields depend on each other in this order: decoding the base point needs d and sqrt_m1,
// adding up its multiples needs d2.
struct Constants {
  fe::Element d;         // -121665/121666
  fe::Element d2;        // 2d
  fe::Element sqrt_m1;   // a square root of -1
  Point base;            // y = 4/5, x even
  Point odd_base[8];     // 1B, 3B, ..., 15B
};

// The neutral point (0, 1). x and t keep Element's default value, which has to be zero for this to
// hold.
Point identity() {
  Point p;
  p.y = fe::from_integer(1);
  p.z = fe::from_integer(1);
  return p;
}

// The formula has no special cases on this curve: equal points and the neutral point go through it
// as well. d2 must be 2d.
Point add(const Point& p, const Point& q, const fe::Element& d2) {
  const fe::Element a = fe::multiply(fe::subtract(p.y, p.x), fe::subtract(q.y, q.x));
  const fe::Element b = fe::multiply(fe::add(p.y, p.x), fe::add(q.y, q.x));
  const fe::Element c = fe::multiply(fe::multiply(p.t, d2), q.t);
  const fe::Element zz = fe::multiply(p.z, q.z);
  const fe::Element d = fe::add(zz, zz);
  const fe::Element e = fe::subtract(b, a), f = fe::subtract(d, c), g = fe::add(d, c), h = fe::add(b, a);
  return {fe::multiply(e, f), fe::multiply(g, h), fe::multiply(f, g), fe::multiply(e, h)};
}

// The negative of (x, y) is (-x, y), so t = x*y changes sign along with x.
Point negate(const Point& p) { return {fe::negate(p.x), p.y, p.z, fe::negate(p.t)}; }

// Cheaper than add(p, p) and without need of t or d. e is -2xy and g is x^2 - y^2: both signs are
// turned, so they cancel in X/Z = e/g.
Point twice(const Point& p) {
  const fe::Element a = fe::square(p.x);
  const fe::Element b = fe::square(p.y);
  const fe::Element zz = fe::square(p.z);
  const fe::Element c = fe::add(zz, zz);
  const fe::Element h = fe::add(a, b);
  const fe::Element e = fe::subtract(h, fe::square(fe::add(p.x, p.y)));
  const fe::Element g = fe::subtract(a, b);
  const fe::Element f = fe::add(c, g);
  return {fe::multiply(e, f), fe::multiply(g, h), fe::multiply(f, g), fe::multiply(e, h)};
}

// Many coordinate sets name one point; dividing by z gives the single 32-byte form that can be
// compared.
Bytes32 encode(const Point& p) {
  const fe::Element inverse = fe::invert(p.z);
  const fe::Element x = fe::multiply(p.x, inverse);
  Bytes32 out = fe::to_bytes(fe::multiply(p.y, inverse));
  // y is below 2^255, so the top bit is free to carry the sign of x.
  if (fe::is_negative(x)) out[31] |= 0x80;
  return out;
}

// y must be below p; x is recovered from x^2 = (y^2 - 1) / (d y^2 + 1), and a zero x with
// the sign bit set is refused.
bool decode(const Bytes32& bytes, const fe::Element& d, const fe::Element& sqrt_m1, Point& out) {
  Bytes32 y_bytes = bytes;
  y_bytes[31] &= 0x7f;
  const fe::Element y = fe::from_bytes(y_bytes.data());
  if (fe::to_bytes(y) != y_bytes) return false;  // not canonical: y >= p
  const fe::Element one = fe::from_integer(1);
  const fe::Element yy = fe::square(y);
  const fe::Element u = fe::subtract(yy, one);
  const fe::Element v = fe::add(fe::multiply(d, yy), one);
  const fe::Element v3 = fe::multiply(fe::square(v), v);
  const fe::Element v7 = fe::multiply(fe::square(v3), v);
  // Root and division in one power: x = u v^3 (u v^7)^((p - 5) / 8), where (p - 5) / 8 = 2^252 -
  // 3.
  fe::Element x = fe::multiply(fe::multiply(u, v3), fe::power_2_252_minus_3(fe::multiply(u, v7)));
  const fe::Element vxx = fe::multiply(v, fe::square(x));
  // v x^2 is u, then x is the root; or -u, then x times the root of -1 is; or neither, then no
  // point has this y.
  if (!fe::equal(vxx, u)) {
    if (!fe::equal(vxx, fe::negate(u))) return false;
    x = fe::multiply(x, sqrt_m1);
  }
  const bool sign = (bytes[31] & 0x80) != 0;
  if (fe::is_zero(x) && sign) return false;
  // Both x and -x solve the equation; the sign bit chooses.
  if (fe::is_negative(x) != sign) x = fe::negate(x);
  out = {x, y, one, fe::multiply(x, y)};
  return true;
}

const Constants& constants() {
  // A local static is initialised once, even when several threads call first.
  static const Constants c = [] {
    Constants k;
    k.d = fe::negate(fe::multiply(fe::from_integer(121665), fe::invert(fe::from_integer(121666))));
    k.d2 = fe::add(k.d, k.d);
    // sqrt(-1) = 2^((p - 1) / 4), with (p - 1) / 4 = 2^253 - 5.
    fe::Element power = fe::from_integer(1);
    const fe::Element two = fe::from_integer(2);
    for (int bit = 252; bit >= 0; --bit) {
      power = fe::square(power);
      if (bit != 2) power = fe::multiply(power, two);  // every bit of 2^253 - 5 but bit 2
    }
    k.sqrt_m1 = power;
    Bytes32 base_bytes;
    // The encoding of y = 4/5: 0x58, then 31 times 0x66. The top bit is clear, which picks the
    // even x.
    base_bytes.fill(0x66);
    base_bytes[0] = 0x58;
    decode(base_bytes, k.d, k.sqrt_m1, k.base);
    const Point base2 = twice(k.base);
    k.odd_base[0] = k.base;
    // Entry i holds (2i + 1)B: each step adds 2B.
    for (int i = 1; i < 8; ++i) k.odd_base[i] = add(k.odd_base[i - 1], base2, k.d2);
    return k;
  }();
  return c;
}

// Three doublings multiply by 8. Looking at x is enough: (0, -1), the other point with x = 0, has
// order 2 and can't be a multiple of 8 in this group.
bool has_small_order(const Point& p) {
  Point q = p;
  for (int i = 0; i < 3; ++i) q = twice(q);
  return fe::is_zero(q.x);  // [8]P is the neutral point (0, 1)
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// The highest byte that differs decides. S equal to L is refused too; S + L would otherwise pass
// as a second form of S. It also keeps S below 2^253, as sliding_digits() needs.
bool below_order(const unsigned char* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;
}

// A 512-bit little-endian number modulo L, one bit at a time from the top: r = 2r + bit,
// less L when it reaches L. Four 64-bit words hold r < 2L < 2^254.
Bytes32 reduce_modulo_order(const Sha512::Digest& wide) {
  std::uint64_t order[4] = {};
  for (int i = 0; i < 32; ++i) order[i / 8] |= std::uint64_t{kOrder[i]} << (8 * (i % 8));
  std::uint64_t r[4] = {};
  for (int bit = 511; bit >= 0; --bit) {
    // From the top word down, so that each word takes the top bit of its neighbour before that one
    // is shifted.
    for (int w = 3; w > 0; --w) r[w] = (r[w] << 1) | (r[w - 1] >> 63);
    r[0] = (r[0] << 1) | ((wide[bit / 8] >> (bit % 8)) & 1);
    // Stays true when all words are equal: r = L has to become 0.
    bool at_least = true;
    for (int w = 3; w >= 0; --w) {
      if (r[w] != order[w]) {
        at_least = r[w] > order[w];
        break;
      }
    }
    // One subtraction is enough: r < L before the step gives 2r + 1 < 2L after it.
    if (at_least) {
      std::uint64_t borrow = 0;
      for (int w = 0; w < 4; ++w) {
        const unsigned __int128 difference = static_cast<unsigned __int128>(r[w]) - order[w] - borrow;
        r[w] = static_cast<std::uint64_t>(difference);
        // A negative difference wraps in 128 bits and leaves the upper half nonzero: that is the
        // borrow.
        borrow = static_cast<std::uint64_t>(difference >> 64) != 0 ? 1 : 0;
      }
    }
  }
  Bytes32 out;
  for (int i = 0; i < 32; ++i) out[i] = static_cast<unsigned char>(r[i / 8] >> (8 * (i % 8)));
  return out;
}

// Signed odd digits in [-15, 15] with at least four zeros after each (a width-5 sliding
// window), for a scalar below 2^253.
void sliding_digits(const unsigned char* scalar, signed char digits[256]) {
  // Starts from the plain bits, lowest first; the loop below then gathers neighbours into odd
  // digits.
  for (int i = 0; i < 256; ++i) digits[i] = static_cast<signed char>(1 & (scalar[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (digits[i] == 0) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (digits[i + b] == 0) continue;
      const int shifted = digits[i + b] << b;
      // Takes in a higher bit while the digit stays within 15: the scalar 7 becomes the single
      // digit 1 + 2 + 4 = 7.
      if (digits[i] + shifted <= 15) {
        digits[i] = static_cast<signed char>(digits[i] + shifted);
        digits[i + b] = 0;
      } else if (digits[i] - shifted >= -15) {
        // Subtracting where the bit should add is made good by a carry from place i + b. For 31
        // the digit is 15 when bit 4 comes up: 15 - 16 = -1, bit 4 is cleared and place 5 becomes
        // 1, so 32 - 1 = 31.
        digits[i] = static_cast<signed char>(digits[i] - shifted);
        for (int k = i + b; k < 256; ++k) {
          if (digits[k] == 0) {
            digits[k] = 1;
            break;
          }
          digits[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

void add_digit(Point& sum, signed char digit, const Point multiples[8], const fe::Element& d2) {
  // Digits are odd, so half of one, rounded down, is its index: 5 and -5 both use entry 2, five
  // times the point. Zero adds nothing.
  if (digit > 0) sum = add(sum, multiples[digit / 2], d2);
  if (digit < 0) sum = add(sum, negate(multiples[-digit / 2]), d2);
}

// [a]A + [b]B, sharing one chain of doublings.
Point double_scalar_multiple(const Bytes32& a, const Point& point, const unsigned char* b) {
  const Constants& c = constants();
  Point odd_point[8];
  odd_point[0] = point;
  const Point point2 = twice(point);
  for (int i = 1; i < 8; ++i) odd_point[i] = add(odd_point[i - 1], point2, c.d2);
  signed char a_digits[256], b_digits[256];
  sliding_digits(a.data(), a_digits);
  sliding_digits(b, b_digits);
  // Leading zeros would only double the neutral point. With both scalars zero the loop below
  // doesn't run and the sum stays neutral.
  int top = 255;
  while (top >= 0 && a_digits[top] == 0 && b_digits[top] == 0) --top;
  Point sum = identity();
  for (int i = top; i >= 0; --i) {
    // Doubling comes before the digits are added, so a digit at place i is doubled i more times.
    sum = twice(sum);
    add_digit(sum, a_digits[i], odd_point, c.d2);
    add_digit(sum, b_digits[i], c.odd_base, c.d2);
  }
  return sum;
}

}  // namespace

bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message,
                    const Ed25519Signature& signature) {
  const Constants& c = constants();
  const unsigned char* s = signature.data() + 32;
  if (!below_order(s)) return false;
  Bytes32 r_bytes;
  std::memcpy(r_bytes.data(), signature.data(), 32);
  Point r;
  // An R that is no point, or not canonical, can never equal an encoding: refused either way.
  if (!decode(r_bytes, c.d, c.sqrt_m1, r) || has_small_order(r)) return false;
  Point a;
  // The key has to meet the same conditions as R.
  if (!decode(public_key, c.d, c.sqrt_m1, a) || has_small_order(a)) return false;

  Sha512 hash;
  // The order R, key, message is part of the signature scheme; another order gives another k.
  hash.update(signature.data(), 32);
  hash.update(public_key.data(), public_key.size());
  hash.update(message);
  // Reduced below L, so k fits sliding_digits() as S does.
  const Bytes32 k = reduce_modulo_order(hash.finish());
  // [S]B - [k]A must be R itself.
  return encode(double_scalar_multiple(k, negate(a), s)) == r_bytes;
}

}  // namespace velmo
