// Velmo's own Ed25519 verification against libsodium's on signatures that are good, changed
// in one place, or made of chosen and random bytes: the two must agree on every one.
#include <sodium.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/blake2b.h"
#include "base/ed25519.h"
#include "base/sha512.h"

namespace velmo {
namespace {

// Feeds the same key, message and signature to both verifiers and compares their verdicts, with
// libsodium as the reference. One test alters signatures that libsodium itself made, one builds
// them from chosen points and random bytes, and one compares the two hash functions. The fixture's
// generator supplies the bytes for all three tests. libsodium returns 0 for an accepted signature,
// so this helper turns that into true.
bool sodium_accepts(const Ed25519PublicKey& key, const std::string& message, const Ed25519Signature& signature) {
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

class Ed25519AgainstSodium : public ::testing::Test {
 protected:
  // sodium_init gives 0 the first time and 1 when the library is already set up, as it is for
  // later tests in the same process; only a negative result is a failure.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(random_() & 0xff);
    return out;
  }

  // Passes when both accept or both reject, so it doesn't tell which verdict was right. The label
  // and our verdict are printed on a mismatch.
  void expect_agreement(const Ed25519PublicKey& key, const std::string& message, const Ed25519Signature& signature,
                        const char* what) {
    const bool ours = ed25519_verify(key, message, signature);
    EXPECT_EQ(ours, sodium_accepts(key, message, signature)) << what << " (ours: " << ours << ")";
  }

  // The fixed seed makes a failure repeatable. GoogleTest builds a new fixture for each test, so
  // each one starts the same sequence whichever tests ran before.
  std::mt19937_64 random_{20270102};
};

TEST_F(Ed25519AgainstSodium, AgreeOnGoodSignaturesAndEveryOneChangedInOnePlace) {
  for (int round = 0; round < 300; ++round) {
    Ed25519PublicKey key;
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    const std::string seed = random_bytes(crypto_sign_SEEDBYTES);
    // Deriving the pair from a seed keeps the keys inside the repeatable sequence.
    crypto_sign_seed_keypair(key.data(), secret, reinterpret_cast<const unsigned char*>(seed.data()));
    const std::string message = random_bytes(random_() % 300);
    Ed25519Signature signature;
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret);
    // Agreement alone would also pass if both rejected, so acceptance of the untouched signature
    // is demanded first.
    ASSERT_TRUE(ed25519_verify(key, message, signature)) << "round " << round;

    auto changed_signature = signature;
    // The mask has exactly one bit set, so the XOR always changes the byte: bytes 0 to 31 hold R,
    // 32 to 63 hold S.
    changed_signature[random_() % 64] ^= static_cast<unsigned char>(1u << (random_() % 8));
    expect_agreement(key, message, changed_signature, "a bit of the signature");
    auto changed_key = key;
    changed_key[random_() % 32] ^= static_cast<unsigned char>(1u << (random_() % 8));
    expect_agreement(changed_key, message, signature, "a bit of the key");
    // The top bits of S: values at and above the group order.
    auto high_s = signature;
    // S is little-endian, so byte 63 is its top byte; 0x0b with mask 0x10 becomes 0x1b. The group
    // order lies just above 2^252, which is 0x10 in this byte.
    high_s[63] = static_cast<unsigned char>(high_s[63] | (0x10u << (random_() % 4)));
    expect_agreement(key, message, high_s, "S with a high bit");
    expect_agreement(key, message + "!", signature, "a longer message");
  }
}

TEST_F(Ed25519AgainstSodium, AgreeOnRandomAndSmallOrderPoints) {
  // The encodings of the points of small order, and p and p + 1 (not canonical).
  const char* small_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  auto from_hex = [](const char* hex) {
    std::array<unsigned char, 32> out{};
    for (int i = 0; i < 32; ++i) out[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return out;
  };
  for (const char* point : small_order) {
    // Bit 7 of the last byte carries the sign of x, so each encoding is tried both ways: 0x05
    // becomes 0x85.
    for (unsigned char sign : {0x00, 0x80}) {
      auto encoding = from_hex(point);
      encoding[31] |= sign;
      for (int round = 0; round < 20; ++round) {
        const std::string message = random_bytes(16);
        Ed25519Signature signature;
        const std::string s = random_bytes(32);
        std::copy(encoding.begin(), encoding.end(), signature.begin());
        for (int i = 0; i < 32; ++i) signature[32 + i] = static_cast<unsigned char>(s[i]);
        // Keeps S below 2^252 and so below the group order; the verdict then can't come from S
        // being out of range.
        signature[63] &= 0x0f;
        Ed25519PublicKey key;
        const std::string k = random_bytes(32);
        std::copy(k.begin(), k.end(), key.begin());
        expect_agreement(key, message, signature, point);
        // The same point now serves as both R and the public key.
        expect_agreement(encoding, message, signature, point);
      }
    }
  }
  for (int round = 0; round < 2000; ++round) {
    Ed25519PublicKey key;
    Ed25519Signature signature;
    const std::string k = random_bytes(32), s = random_bytes(64);
    std::copy(k.begin(), k.end(), key.begin());
    std::copy(s.begin(), s.end(), signature.begin());
    // Leaves S below 2^253, so about half the values fall under the group order; unmasked, only
    // about one in sixteen would.
    signature[63] &= 0x1f;
    expect_agreement(key, random_bytes(8), signature, "random bytes");
  }
}

TEST_F(Ed25519AgainstSodium, HashesAgreeWithSodiumsOnEveryLength) {
  // Lengths run 0, 7, 14 up to 595: the empty message, then messages that span several of the
  // 128-byte blocks both hashes use.
  for (std::size_t length = 0; length < 600; length += 7) {
    const std::string message = random_bytes(length);
    unsigned char theirs[64];
    crypto_hash_sha512(theirs, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    const auto ours = sha512(message);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs)) << "SHA-512, " << length;
    // No key and 64 bytes of output select plain BLAKE2b-512. The output length enters the hash
    // itself, so another length would give unrelated bytes.
    crypto_generichash(theirs, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
    const auto blake = blake2b512(message);
    EXPECT_TRUE(std::equal(blake.begin(), blake.end(), theirs)) << "BLAKE2b-512, " << length;
  }
}

}  // namespace
}  // namespace velmo
