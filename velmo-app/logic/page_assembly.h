// The page as the web view loads it: the built-in document with its three fonts put in as
// data addresses, so the window needs no network and no file beside the program. Pure; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace velmo::desktop {

// Standard Base64: "A" to "Z", "a" to "z", "0" to "9", "+", "/", padded with "=", no line breaks.
std::string base64(std::string_view bytes);

// "data:font/woff2;base64," and the font's bytes in Base64.
std::string font_address(std::string_view woff2);

// Every "GEIST_SANS" replaced by the sans font's address, then every "GEIST_MONO" by the
// monospace font's, then every "GEIST_SERIF" by the serif font's.
std::string assemble_page(std::string_view page, std::string_view sans, std::string_view mono,
                          std::string_view serif);

}  // namespace velmo::desktop
