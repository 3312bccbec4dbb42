// Arithmetic modulo p = 2^255 - 19, the field of the Ed25519 curve: five limbs of 51 bits.
// Variable time: it serves the verification of signatures, whose inputs are all public.
// Pure; safe from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace velmo::field25519 {

struct Element {
  std::array<std::uint64_t, 5> limb{};  // each below 2^52 between operations
};

Element from_integer(std::uint32_t n);
// The low 255 bits of 32 little-endian bytes (the top bit is the caller's: a sign).
Element from_bytes(const unsigned char* bytes);
// The canonical 32 little-endian bytes, the value fully reduced below p.
std::array<unsigned char, 32> to_bytes(const Element& a);

Element add(const Element& a, const Element& b);
Element subtract(const Element& a, const Element& b);
Element negate(const Element& a);
Element multiply(const Element& a, const Element& b);
Element square(const Element& a);
Element invert(const Element& a);           // a^(p-2); 0 for 0
Element power_2_252_minus_3(const Element& a);  // a^((p-5)/8), for square roots

bool is_zero(const Element& a);
bool equal(const Element& a, const Element& b);
bool is_negative(const Element& a);  // the lowest bit of the canonical value

}  // namespace velmo::field25519
