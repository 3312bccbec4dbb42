/*
 * Hashes a message of any length in 128-byte blocks, holding back the newest block until it is
 * known whether more follows. reset() sets the start state, update() fills the buffer and
 * compresses blocks that are surely not the last, and finish() pads and compresses the last one.
 * The running byte count enters each compression, so it must be raised before the call. finish()
 * alters the state, so reset() has to come before another message.
 */
#include "base/blake2b.h"

#include <algorithm>
#include <cstring>

namespace velmo {

namespace {

constexpr std::array<std::uint64_t, 8> kInitial = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// One row a round: the order in which the sixteen message words are used. The last two of the
// twelve rows repeat the first two.
constexpr unsigned char kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// n must be 1 to 63: with 0 the left shift would be by 64, which is undefined.
std::uint64_t rotate_right(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Built byte by byte, so the result doesn't depend on the machine's byte order or on alignment.
std::uint64_t load_little_endian(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Additions wrap modulo 2^64, as the algorithm wants.
void mix(std::uint64_t* v, int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotate_right(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = rotate_right(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = rotate_right(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotate_right(v[b] ^ v[c], 63);
}

void compress(std::array<std::uint64_t, 8>& h, const unsigned char* block, std::uint64_t total, bool last) {
  std::uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_little_endian(block + 8 * i);
  std::uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kInitial[i];
  }
  // The count goes into v[12]; v[13], the place of its high word, is left alone because that word
  // is zero.
  v[12] ^= total;
  // Sets the last block apart from a full block in the middle with the same bytes.
  if (last) v[14] = ~v[14];
  for (const auto& s : kSigma) {
    // Four columns first, then four diagonals, so that each word reaches the others over the
    // rounds.
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

void Blake2b512::reset() {
  state_ = kInitial;
  state_[0] ^= 0x01010000 ^ 64;  // digest length 64, no key, fan-out and depth 1
  // The buffer's old bytes may stay: finish() overwrites whatever lies behind the buffered part.
  buffered_ = 0;
  total_low_ = 0;
}

void Blake2b512::update(std::string_view bytes) {
  update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void Blake2b512::update(const unsigned char* bytes, std::size_t count) {
  // The last block is compressed only in finish(), with its flag: a full buffer waits until
  // more bytes show it was not the last.
  while (count > 0) {
    // A 300-byte message is compressed here at totals 128 and 256, leaving 44 bytes for finish().
    // One of exactly 128 bytes is not compressed here at all.
    if (buffered_ == buffer_.size()) {
      total_low_ += buffer_.size();
      compress(state_, buffer_.data(), total_low_, false);
      buffered_ = 0;
    }
    const std::size_t take = std::min(count, buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    count -= take;
  }
}

Blake2b512::Digest Blake2b512::finish() {
  // Only the real bytes count, not the zeros added next. An empty message still compresses one
  // block, all zero, with a total of 0.
  total_low_ += buffered_;
  std::memset(buffer_.data() + buffered_, 0, buffer_.size() - buffered_);
  compress(state_, buffer_.data(), total_low_, true);
  Digest digest;
  for (int i = 0; i < 8; ++i) {
    // Lowest byte of each word first, whatever the machine's own order.
    for (int j = 0; j < 8; ++j) digest[8 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
  }
  return digest;
}

Blake2b512::Digest blake2b512(std::string_view bytes) {
  Blake2b512 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace velmo
