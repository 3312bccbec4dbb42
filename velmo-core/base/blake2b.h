// BLAKE2b-512 (RFC 7693) without a key, streamed: update() with the message in pieces, then
// finish() once for the 64-byte digest. minisign's signatures of whole files sign this hash
// of the file. Pure; one object per thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmo {

class Blake2b512 {
 public:
  using Digest = std::array<unsigned char, 64>;

  Blake2b512() { reset(); }
  void update(std::string_view bytes);
  void update(const unsigned char* bytes, std::size_t count);
  Digest finish();
  void reset();

 private:
  std::array<std::uint64_t, 8> state_;
  std::array<unsigned char, 128> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t total_low_ = 0;  // bytes hashed; the high word stays 0 below 2^64 bytes
};

Blake2b512::Digest blake2b512(std::string_view bytes);

}  // namespace velmo
