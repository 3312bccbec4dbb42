/*
 * Checks the hash against published digests and checks its two block functions against each other.
 * One table of messages with known digests serves the tests for whole input, input in pieces and
 * each block function. A generated message adds lengths the table lacks, where the portable code
 * is the reference. Further tests cover the padding boundary and reset().
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace velmo {
namespace {

std::string hex(const Sha256::Digest& digest) { return to_hex(digest.data(), digest.size()); }

// message is a std::string so that the table can hold a million-byte entry built at run time.
struct Vector {
  std::string message;
  const char* digest;
};

// Built on first use and shared by the tests. The lengths are 0, 3, 56, 112 and 1000000 bytes.
const std::vector<Vector>& standard_vectors() {
  static const std::vector<Vector> vectors = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
       "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return vectors;
}

TEST(Sha256, GivesTheStandardDigestsInOneGo) {
  for (const Vector& v : standard_vectors()) {
    EXPECT_EQ(sha256_hex(v.message), v.digest) << v.message.size() << " bytes";
  }
}

// Pieces that straddle the 64-byte blocks and the padding boundary at 56 must not change
// the digest.
TEST(Sha256, GivesTheSameDigestFedInPiecesOfAnySize) {
  for (const Vector& v : standard_vectors()) {
    // 55 and 56 lie on either side of the padding boundary, 63 to 65 around the block size. A
    // piece of 65 makes update() compress a block and keep a tail in the same call; the empty
    // message is finished without any update().
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
      Sha256 hash;
      for (std::size_t at = 0; at < v.message.size(); at += piece) {
        hash.update(std::string_view(v.message).substr(at, piece));
      }
      EXPECT_EQ(hex(hash.finish()), v.digest) << v.message.size() << " bytes in pieces of " << piece;
    }
  }
}

// The processor's SHA instructions and the portable code give the same digests; on a
// processor without those instructions only the portable code is checked here.
TEST(Sha256, BothBlockFunctionsGiveTheStandardDigestsAndAgreeOnAnyMessage) {
  std::vector<sha256_detail::BlockFunction> forms = {sha256_detail::portable_blocks};
  if (sha256_detail::accelerated_blocks() != nullptr) forms.push_back(sha256_detail::accelerated_blocks());
  std::string message;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The top byte is
  // used because the low bits of such a generator repeat after a short cycle.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 4099; ++i) {
    seed = seed * 1103515245u + 12345u;
    message.push_back(static_cast<char>(seed >> 24));
  }
  for (const sha256_detail::BlockFunction form : forms) {
    for (const Vector& v : standard_vectors()) {
      Sha256 hash(form);
      hash.update(v.message);
      EXPECT_EQ(hex(hash.finish()), v.digest) << v.message.size() << " bytes";
    }
    // 1000 bytes pass 15 blocks in one call and leave 40; 4099 bytes pass 64 and leave 3. This
    // exercises the loop over several blocks, which must carry the state from one to the next.
    for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 128u, 1000u, 4099u}) {
      Sha256 hash(form);
      Sha256 portable(sha256_detail::portable_blocks);
      hash.update(std::string_view(message).substr(0, length));
      portable.update(std::string_view(message).substr(0, length));
      EXPECT_EQ(hex(hash.finish()), hex(portable.finish())) << length << " bytes";
    }
  }
}

TEST(Sha256, HandlesEveryLengthAroundTheLengthField) {
  // Lengths 55, 56 and 64 put the padding in one block or spill it into a second one.
  EXPECT_EQ(sha256_hex(std::string(55, 'a')),
            "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  // 56 + 1 + 8 is 65, one byte more than a block, so the length field moves to a second block.
  EXPECT_EQ(sha256_hex(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  // The message fills its block exactly, and the padding makes up a whole block of its own.
  EXPECT_EQ(sha256_hex(std::string(64, 'a')),
            "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST(Sha256, StartsOverAfterReset) {
  Sha256 hash;
  hash.update("something else");
  // 14 bytes are waiting in the buffer here; both they and their count must go, or the digest of
  // "abc" would differ.
  hash.reset();
  hash.update("abc");
  EXPECT_EQ(hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace velmo
