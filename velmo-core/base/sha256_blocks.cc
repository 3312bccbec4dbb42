/*
 * Mixes whole 64-byte blocks into the eight-word SHA-256 state, with plain C++ or with the x86-64
 * SHA instructions. Callers get a function pointer: best_blocks() asks accelerated_blocks(), which
 * tests the processor, and falls back to portable_blocks. Both forms read message words as
 * big-endian and keep the state as native integers in the order a to h, so one can stand in for
 * the other. Padding and partial blocks are the caller's work.
 */
#include "base/sha256_blocks.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define VELMO_SHA_EXTENSIONS 1
#endif

namespace velmo::sha256_detail {

namespace {

// Aligned to 16 bytes because sha_extension_blocks reads four constants at once with an aligned
// load, which faults on other addresses.
alignas(16) constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie from 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// word.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t load_big_endian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void portable_block(State& state, const unsigned char* block) {
  std::array<std::uint32_t, 64> w;
  for (int t = 0; t < 16; ++t) w[t] = load_big_endian(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  // The rounds work on copies, since the old state is still needed for the additions at the end.
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t big_s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + big_s1 + choose + kRound[t] + w[t];
    const std::uint32_t big_s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = big_s0 + majority;
    // The variables move one place along, starting from h so that each is read before it is
    // overwritten; only e and a take new values.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#ifdef VELMO_SHA_EXTENSIONS

// The state lives in two registers as ABEF and CDGH, the order the round instruction takes.
// Each group of four message words is made from the four groups before it, as the schedule
// W[t] = W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]) reads for four t at once.
__attribute__((target("sha,sse4.1,ssse3"))) void sha_extension_blocks(State& state, const unsigned char* blocks,
                                                                       std::size_t count) {
  // Reverses the bytes inside each 32-bit lane, as the message is big-endian and the lanes
  // little-endian: bytes 61 62 63 80 become the word 0x61626380.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // Register names list the lanes from the highest down. The loads give DCBA and HGFE; the two
  // shuffles turn them into CDAB and EFGH, from which the next two steps pick ABEF and CDGH.
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i words[4];
    for (int group = 0; group < 16; ++group) {
      __m128i& current = words[group % 4];
      if (group < 4) {
        current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byte_swap);
      } else {
        // The four registers form a ring. At group 4, words[0] still holds group 0 and back3,
        // back2 and back1 are groups 1, 2 and 3; current is overwritten only once they have been
        // read.
        const __m128i& back1 = words[(group + 3) % 4];
        const __m128i& back2 = words[(group + 2) % 4];
        const __m128i& back3 = words[(group + 1) % 4];
        __m128i next = _mm_sha256msg1_epu32(current, back3);  // current still holds group - 4
        // Supplies W[t-7] for four lanes: at t = 16 these are W[9] to W[12], taken across groups 2
        // and 3.
        next = _mm_add_epi32(next, _mm_alignr_epi8(back1, back2, 4));
        current = _mm_sha256msg2_epu32(next, back1);
      }
      __m128i message =
          _mm_add_epi32(current, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * group])));
      // Each instruction does two rounds with the two low words and returns the new ABEF; the old
      // ABEF serves as the new CDGH. So the variables swap roles here and swap back at the second
      // call, after the shuffle has brought the two high words down.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // Undoes the reordering at the start, so the state goes back to memory as a to h.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// The block function uses SSSE3 and SSE4.1 besides SHA, so all three bits must be set; calling it
// without them would stop on an illegal instruction. A missing CPUID leaf counts as no support.
bool processor_has_sha_extensions() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

#endif

}  // namespace

void portable_blocks(State& state, const unsigned char* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) portable_block(state, blocks);
}

BlockFunction accelerated_blocks() {
#ifdef VELMO_SHA_EXTENSIONS
  // Asked once per process; later calls reuse the answer.
  static const bool available = processor_has_sha_extensions();
  if (available) return sha_extension_blocks;
#endif
  return nullptr;
}

BlockFunction best_blocks() {
  static const BlockFunction best = [] {
    const BlockFunction accelerated = accelerated_blocks();
    return accelerated != nullptr ? accelerated : portable_blocks;
  }();
  return best;
}

}  // namespace velmo::sha256_detail
