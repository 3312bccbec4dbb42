// SHA-256 (FIPS 180-4) over bytes in memory, streamed: the caller holds only its pieces. Feed the message in pieces with update(), then
// finish() once for the 32-byte digest; sha256_hex gives the 64 lower-case hexadecimal
// digits of a whole message. Pure; one Sha256 object belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/sha256_blocks.h"

namespace velmo {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();  // with the fastest block function this processor runs
  explicit Sha256(sha256_detail::BlockFunction blocks);

  void update(std::string_view bytes);
  void update(const unsigned char* bytes, std::size_t count);

  // The digest of everything fed so far. The object is then spent: feeding it again starts
  // over only after reset().
  Digest finish();
  void reset();

 private:
  sha256_detail::BlockFunction blocks_;
  sha256_detail::State state_;
  std::array<unsigned char, 64> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
};

Sha256::Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace velmo
