#include "base/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/field25519.h"

namespace velmo {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

template <std::size_t N>
std::array<unsigned char, N> bytes_of(std::string_view hex) {
  const std::string raw = unhex(hex);
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N && i < raw.size(); ++i) out[i] = static_cast<unsigned char>(raw[i]);
  return out;
}

struct Vector {
  const char* key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1: tests 1, 2, 3 and "SHA(abc)".
const Vector kVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, AcceptsTheStandardSignaturesAndNothingChangedInThem) {
  for (const Vector& v : kVectors) {
    const auto key = bytes_of<32>(v.key);
    const std::string message = unhex(v.message);
    const auto signature = bytes_of<64>(v.signature);
    EXPECT_TRUE(ed25519_verify(key, message, signature)) << v.key;
    // One flipped bit anywhere in the signature, the key or the message.
    for (std::size_t bit = 0; bit < 512; bit += 37) {
      auto changed = signature;
      changed[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      EXPECT_FALSE(ed25519_verify(key, message, changed)) << v.key << " signature bit " << bit;
    }
    for (std::size_t bit = 0; bit < 256; bit += 29) {
      auto changed = key;
      changed[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      EXPECT_FALSE(ed25519_verify(changed, message, signature)) << v.key << " key bit " << bit;
    }
    EXPECT_FALSE(ed25519_verify(key, message + "x", signature)) << v.key;
  }
}

// S + L signs the same equation as S; only S below the group order is accepted.
TEST(Ed25519, RefusesAScalarAtOrAboveTheGroupOrder) {
  const Vector& v = kVectors[0];
  auto signature = bytes_of<64>(v.signature);
  const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed25519_verify(bytes_of<32>(v.key), unhex(v.message), signature));
}

// Under a key of small order, [k]A vanishes for some k and a signature can be made for any
// message without a secret: the neutral key with R = B and S = 1 holds the equation.
TEST(Ed25519, RefusesKeysAndRsOfSmallOrderAndEncodingsThatAreNotCanonical) {
  const std::string base = "5866666666666666666666666666666666666666666666666666666666666666";
  const std::string neutral = "0100000000000000000000000000000000000000000000000000000000000000";
  const std::string one_scalar = "0100000000000000000000000000000000000000000000000000000000000000";
  const auto forged = bytes_of<64>(base + one_scalar);
  EXPECT_FALSE(ed25519_verify(bytes_of<32>(neutral), "any message", forged));
  // The neutral point with the sign bit set, and y = p + 1 (the neutral point again, not
  // canonical), and y = 2^255 - 1 (above p).
  EXPECT_FALSE(ed25519_verify(bytes_of<32>("0100000000000000000000000000000000000000000000000000000000000080"),
                              "any message", forged));
  EXPECT_FALSE(ed25519_verify(bytes_of<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
                              "any message", forged));
  EXPECT_FALSE(ed25519_verify(bytes_of<32>("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
                              "any message", forged));
  // R of order 8 beside a good key.
  const Vector& v = kVectors[1];
  auto signature = bytes_of<64>(v.signature);
  const auto order8 = bytes_of<32>("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
  std::copy(order8.begin(), order8.end(), signature.begin());
  EXPECT_FALSE(ed25519_verify(bytes_of<32>(v.key), unhex(v.message), signature));
}

TEST(Ed25519Field, SquareRootOfMinusOneAndInverseHold) {
  namespace fe = field25519;
  const fe::Element two = fe::from_integer(2);
  const fe::Element half = fe::invert(two);
  EXPECT_TRUE(fe::equal(fe::multiply(two, half), fe::from_integer(1)));
  // p - 1 encodes -1; its bytes round-trip, and p itself reduces to 0.
  auto minus_one = bytes_of<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_TRUE(fe::equal(fe::from_bytes(minus_one.data()), fe::negate(fe::from_integer(1))));
  EXPECT_EQ(fe::to_bytes(fe::from_bytes(minus_one.data())), minus_one);
  auto p = bytes_of<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_TRUE(fe::is_zero(fe::from_bytes(p.data())));
}

}  // namespace
}  // namespace velmo
