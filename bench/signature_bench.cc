// Signatures checked per second: Velmo's own Ed25519 beside libsodium's, on the same
// signature of a shelf-sized text (2 KiB, as minisign signs its BLAKE2b-512 hash: 64 bytes).
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <array>
#include <string>

#include "base/ed25519.h"

namespace velmo::bench {
namespace {

struct Signed {
  Ed25519PublicKey key{};
  Ed25519Signature signature{};
  std::string message = std::string(64, 'h');
};

// The lambda runs once, on the first call, so both benchmarks verify the same key, signature and
// message. The key pair is made anew for each process. sodium_init returns 1 when the library was
// already started, so only a negative result counts as failure, and then the key and signature
// stay zero-filled.
const Signed& signed_message() {
  static const Signed s = [] {
    Signed out;
    if (sodium_init() < 0) return out;
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(out.key.data(), secret);
    crypto_sign_detached(out.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(out.message.data()),
                         out.message.size(), secret);
    return out;
  }();
  return s;
}

void BM_Ed25519Verify_Velmo(benchmark::State& state) {
  const Signed& s = signed_message();
  // Checked once outside the timed loop, because a refused signature could take another path than
  // an accepted one. After SkipWithError the loop below runs no iterations, so no figure comes
  // out.
  if (!ed25519_verify(s.key, s.message, s.signature)) state.SkipWithError("the signature does not hold");
  for (auto _ : state) benchmark::DoNotOptimize(ed25519_verify(s.key, s.message, s.signature));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Ed25519Verify_Velmo)->Unit(benchmark::kMicrosecond);

void BM_Ed25519Verify_Sodium(benchmark::State& state) {
  const Signed& s = signed_message();
  // The pointer is made before the loop, which leaves only the library's call in the measured
  // time.
  const auto* message = reinterpret_cast<const unsigned char*>(s.message.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_sign_verify_detached(s.signature.data(), message, s.message.size(), s.key.data()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Ed25519Verify_Sodium)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmo::bench
