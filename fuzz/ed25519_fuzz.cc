// Velmo's Ed25519 verification against libsodium's on any bytes: a key, a signature and a
// message taken from the input as they are, or a signature libsodium made from a seed in the
// input and then changed where the input says. The two must agree on every one.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/ed25519.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = sodium_init() >= 0;
  velmo::fuzz::require(ready, "libsodium starts");
  if (size < 1 + 32) return 0;
  velmo::Ed25519PublicKey key;
  velmo::Ed25519Signature signature;
  std::string message;
  if ((data[0] & 1) == 0) {
    if (size < 1 + 32 + 64) return 0;
    std::memcpy(key.data(), data + 1, 32);
    std::memcpy(signature.data(), data + 33, 64);
    message.assign(reinterpret_cast<const char*>(data) + 97, size - 97);
  } else {
    // A seed, then pairs of (position, bits to flip) over key, signature and message.
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(key.data(), secret, data + 1);
    message = "velmo-shelf";
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret);
    for (std::size_t at = 33; at + 1 < size; at += 2) {
      const unsigned position = data[at] % (32 + 64 + 11);
      const unsigned char flip = data[at + 1];
      if (position < 32) {
        key[position] ^= flip;
      } else if (position < 96) {
        signature[position - 32] ^= flip;
      } else {
        message[position - 96] = static_cast<char>(message[position - 96] ^ flip);
      }
    }
  }
  const bool ours = velmo::ed25519_verify(key, message, signature);
  const bool theirs = crypto_sign_verify_detached(signature.data(),
                                                  reinterpret_cast<const unsigned char*>(message.data()),
                                                  message.size(), key.data()) == 0;
  velmo::fuzz::require(ours == theirs, "the verdict is libsodium's");
  return 0;
}
