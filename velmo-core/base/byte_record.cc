#include "base/byte_record.h"

#include <cstring>

namespace velmo {
namespace {

constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDULL;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53ULL;
  value ^= value >> 33;
  return value;
}

// In the machine's own byte order: a checksum is read back where it was written.
std::uint64_t word_at(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

std::uint64_t record_checksum(std::string_view bytes) {
  // Four lanes side by side, so one multiplication need not wait for the one before.
  std::uint64_t lanes[4] = {kPrime, kPrime ^ 1, kPrime ^ 2, kPrime ^ 3};
  std::size_t at = 0;
  for (; at + 32 <= bytes.size(); at += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      lanes[lane] = (lanes[lane] ^ word_at(bytes.data() + at + 8 * lane)) * kPrime;
      lanes[lane] = (lanes[lane] << 31) | (lanes[lane] >> 33);
    }
  }
  std::uint64_t hash = bytes.size() * kPrime;
  for (const std::uint64_t lane : lanes) hash = mix(hash ^ lane);
  for (; at < bytes.size(); ++at) hash = (hash ^ static_cast<unsigned char>(bytes[at])) * 0x100000001B3ULL;
  return mix(hash);
}

}  // namespace velmo
