/*
 * Addresses and tokens must match exactly, so about:blank#x is refused like any foreign address;
 * the functions keep no state between calls.
 */
#include "gtk/page_guard.h"

#include <random>

namespace velmo::desktop {

bool navigation_allowed(std::string_view address, bool own_load_awaited) {
  return own_load_awaited && address == kOwnDocumentAddress;
}

bool page_message_accepted(const PageMessageOrigin& origin) {
  return origin.own_document && origin.document_address == kOwnDocumentAddress && !origin.bridge_token.empty() &&
         origin.token == origin.bridge_token;
}

std::string new_bridge_token() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;  // the system's random source, not a seeded sequence
  std::string token;
  while (token.size() < 32) {
    const unsigned int bits = source();
    // Each draw gives eight digits, its lowest four bits first, so four draws fill the token.
    for (int shift = 0; shift < 32 && token.size() < 32; shift += 4) token += kDigits[(bits >> shift) & 0xf];
  }
  return token;
}

}  // namespace velmo::desktop
