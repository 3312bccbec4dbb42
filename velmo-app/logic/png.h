// A PNG file of an image, written without a library: 8-bit RGBA, no interlace, every row
// with filter 0, the pixels in zlib stored (uncompressed) blocks. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logic/mark.h"

namespace velmo::desktop {

// CRC-32 of PNG chunks (polynomial 0xedb88320, reflected, initial and final XOR 0xffffffff).
std::uint32_t crc32(std::string_view bytes);

// Adler-32 of zlib streams.
std::uint32_t adler32(std::string_view bytes);

// The whole file's bytes.
std::string encode_png(const Image& image);

}  // namespace velmo::desktop
