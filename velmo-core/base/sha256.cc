/*
 * Cuts a streamed message into 64-byte blocks, hands them to the block function chosen at
 * construction, and writes the final state out as the digest. update() keeps a tail shorter than
 * one block in the buffer and counts the bytes fed. finish() sends the padding through update() as
 * well, so the last blocks take the same path as the message.
 */
#include "base/sha256.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace velmo {

namespace {

constexpr std::array<std::uint32_t, 8> kInitial = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

}  // namespace

Sha256::Sha256() : blocks_(sha256_detail::best_blocks()) { reset(); }

Sha256::Sha256(sha256_detail::BlockFunction blocks) : blocks_(blocks) { reset(); }

void Sha256::reset() {
  state_ = kInitial;
  buffered_ = 0;
  total_bytes_ = 0;
}

void Sha256::update(std::string_view bytes) {
  update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void Sha256::update(const unsigned char* bytes, std::size_t count) {
  total_bytes_ += count;
  // Between calls buffered_ stays below 64. A started block is filled first: with 60 bytes waiting
  // and 10 arriving, 4 complete it and 6 go on below.
  if (buffered_ > 0) {
    const std::size_t take = std::min(count, buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    count -= take;
    if (buffered_ < buffer_.size()) return;
    blocks_(state_, buffer_.data(), 1);
    buffered_ = 0;
  }
  // Whole blocks straight from the caller's memory: large files are not copied twice.
  const std::size_t whole = count / 64;
  if (whole > 0) blocks_(state_, bytes, whole);
  bytes += whole * 64;
  count -= whole * 64;
  if (count > 0) std::memcpy(buffer_.data(), bytes, count);
  buffered_ = count;
}

Sha256::Digest Sha256::finish() {
  // Taken before the padding is fed, because update() adds the padding to total_bytes_ too.
  const std::uint64_t bit_length = total_bytes_ * 8;
  // The longest run taken from here is 64 bytes, at 56 buffered (120 - 56). With 3 buffered it is
  // 53.
  unsigned char padding[72] = {0x80};
  // One 0x80 byte, zeros up to 56 mod 64, then the 64-bit big-endian length.
  const std::size_t zeros = (buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bit_length >> (56 - 8 * i));
  update(padding, zeros);
  update(length, 8);

  Digest digest;
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<unsigned char>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(state_[i]);
  }
  return digest;
}

Sha256::Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256::Digest digest = sha256(bytes);
  return to_hex(digest.data(), digest.size());
}

}  // namespace velmo
