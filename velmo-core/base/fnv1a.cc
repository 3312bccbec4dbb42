/*
 * Hashes bytes into a 64-bit number and writes such a number as fixed-width text.
 */
#include "base/fnv1a.h"

namespace velmo {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up could sign-extend and flip the upper 56 bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0x0F];
    value >>= 4;
  }
  return out;
}

}  // namespace velmo
