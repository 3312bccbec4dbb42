// SHA-512 (FIPS 180-4), streamed: feed the message in pieces with update(), then finish()
// once for the 64-byte digest. Ed25519 hashes with it. Pure; one object per thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmo {

class Sha512 {
 public:
  using Digest = std::array<unsigned char, 64>;

  Sha512() { reset(); }
  void update(std::string_view bytes);
  void update(const unsigned char* bytes, std::size_t count);
  // The digest of everything fed so far; feeding again starts over only after reset().
  Digest finish();
  void reset();

 private:
  std::array<std::uint64_t, 8> state_;
  std::array<unsigned char, 128> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;  // messages past 2^61 bytes are not hashed here
};

Sha512::Digest sha512(std::string_view bytes);

}  // namespace velmo
