// Standard base64 (RFC 4648, "+" and "/", "=" padding), written, and decoded strictly: the length a
// multiple of four, padding only at the end, unused bits zero. Nothing when the text breaks
// a rule. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

std::optional<std::string> decode_base64(std::string_view text);

// The same alphabet, with "=" padding.
std::string encode_base64(std::string_view bytes);

}  // namespace velmo
