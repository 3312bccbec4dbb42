#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace velmo {

Outcome system_random(unsigned char* buffer, std::size_t size) {
  // BCryptGenRandom takes at most a ULONG of bytes per call.
  constexpr std::size_t kMostPerCall = 1u << 30;
  while (size > 0) {
    const std::size_t part = std::min(size, kMostPerCall);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(part), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return fail("The operating system gave no random data.");
    }
    buffer += part;
    size -= part;
  }
  return Outcome::success();
}

}  // namespace velmo
