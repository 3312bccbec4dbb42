/*
 * Checks SHA-512 and BLAKE2b-512 against known digests with one shared table. Each message goes
 * through the streaming class in pieces of several sizes and through the one-call function, and
 * the results are compared as hex text. A second test reuses one object after finish() and
 * reset(), taking its expected digests from the table's "abc" row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/blake2b.h"
#include "base/sha512.h"
#include "base/text.h"

namespace velmo {
namespace {

// One message with its expected digests in lowercase hex.
struct Vector {
  std::string message;
  // May be nullptr too: the 129-byte message has no SHA-512 digest here.
  const char* sha512;
  const char* blake2b;  // nullptr where only SHA-512's digest is known here
};

// FIPS 180-4's and RFC 7693's examples, and lengths either side of the 112-byte padding
// boundary and the 128-byte block (BLAKE2b keeps a full last block for its final flag).
const std::vector<Vector>& vectors() {
  // Built once and kept, so the references handed out stay valid. StartOverAfterReset takes row 1
  // as "abc": keep that row in its place. The long alphabet text has 112 bytes; with SHA-512, 111
  // bytes plus the marker byte and the 16-byte length just fill one block, and 112 need a second.
  static const std::vector<Vector> v = {
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909",
       nullptr},
      {std::string(111, 'x'),
       "9a2a120825c2319867758ec277924f6faa254968bf752046dacdd948d8ad299b10359fd04bfd7d3810b5fa1b16a294236138baff981cbb85248478053ac4d3dd",
       nullptr},
      {std::string(128, 'x'),
       "e2e22f8422b54b06e35c3ea30a383d1de7a8fbc27992923074103117020d8dd7024c3ecf7d6d1a15a6de5a75ff32fb486b9e8ced4c02ffe05822bf2cb734d0e0",
       "082b91ea2e15d1556d2ceefdd5af5d64d31b4e01aff1959724578876293825b236ee8079173a0a38160d7d6685d6bca0bfb62c177b3599b8727d9173e2115b91"},
      {std::string(129, 'x'), nullptr,
       "362a53bbe2ec08097b2f358a41d0e153aeed4c132af928400872413650e7bf22f9ae428ff73770170bbd95f935e5dd1953c17de8c7264c72d1f99303bf22dfaa"},
      {std::string(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b",
       "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf"},
  };
  return v;
}

// Takes either digest type, as long as it has data() and size().
template <typename Digest>
std::string hex(const Digest& d) {
  return to_hex(d.data(), d.size());
}

// Fed whole, and in pieces that straddle every block and padding boundary.
template <typename Hash>
std::string in_pieces(const std::string& message, std::size_t piece) {
  Hash hash;
  // substr() cuts the last piece short: 129 bytes in pieces of 128 arrive as 128 and 1. An empty
  // message never calls update(), so finish() is tested on a fresh object.
  for (std::size_t at = 0; at < message.size(); at += piece) hash.update(std::string_view(message).substr(at, piece));
  return hex(hash.finish());
}

TEST(Digests512, GiveTheStandardDigestsWholeAndInPieces) {
  for (const Vector& v : vectors()) {
    // 127, 128 and 129 end just before, on and just after a block boundary; 1 and 7 fill the
    // buffer in small steps.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{127}, std::size_t{128}, std::size_t{129}}) {
      // Only the message of a million bytes is this long; it skips the small pieces to save a
      // million calls.
      if (v.message.size() > 5000 && piece < 127) continue;
      // A null digest must not reach the comparison: comparing a string with a null pointer is
      // undefined.
      if (v.sha512) {
        EXPECT_EQ(in_pieces<Sha512>(v.message, piece), v.sha512) << v.message.size() << "/" << piece;
      }
      if (v.blake2b) {
        EXPECT_EQ(in_pieces<Blake2b512>(v.message, piece), v.blake2b) << v.message.size() << "/" << piece;
      }
    }
    // The one-call functions have to agree with the streamed result.
    if (v.sha512) {
      EXPECT_EQ(hex(sha512(v.message)), v.sha512);
    }
    if (v.blake2b) {
      EXPECT_EQ(hex(blake2b512(v.message)), v.blake2b);
    }
  }
}

// The first message and its finish() leave the object changed; the "abc" digest comes out only if
// reset() clears all that counts.
TEST(Digests512, StartOverAfterReset) {
  Sha512 sha;
  sha.update("something else");
  (void)sha.finish();
  sha.reset();
  sha.update("abc");
  EXPECT_EQ(hex(sha.finish()), vectors()[1].sha512);
  Blake2b512 blake;
  // 300 bytes are more than two blocks, so state, byte count and buffer are all in use before the
  // reset.
  blake.update(std::string(300, 'z'));
  (void)blake.finish();
  blake.reset();
  blake.update("abc");
  EXPECT_EQ(hex(blake.finish()), vectors()[1].blake2b);
}

}  // namespace
}  // namespace velmo
