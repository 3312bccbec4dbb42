/*
 * Builds a PNG in memory as a signature followed by three chunks. encode_png lays out the header
 * and the filtered rows, zlib_stored wraps the rows without compressing them, and append_chunk
 * frames each part. Two checksums are involved: crc32 closes every chunk, while adler32 closes the
 * zlib stream inside IDAT.
 */
#include "logic/png.h"

#include <algorithm>
#include <array>

namespace velmo::desktop {

namespace {

// A stored block gives its length in 16 bits, so this is the most that one block can carry.
constexpr std::size_t kStoredBlockBytes = 65535;

std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Eight shifts, one for each bit of n, work out in advance what crc32 would otherwise do for
    // every byte.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

void append_be32(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24 & 0xff);
  out += static_cast<char>(value >> 16 & 0xff);
  out += static_cast<char>(value >> 8 & 0xff);
  out += static_cast<char>(value & 0xff);
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so these two are joined first.
  std::string typed(type);
  typed += data;
  out += typed;
  append_be32(out, crc32(typed));
}

// A zlib stream of stored blocks: header 0x78 0x01, each block with its final bit, length and
// the length's complement (little-endian), then the Adler-32 of the data.
std::string zlib_stored(std::string_view data) {
  std::string out = "\x78\x01";
  std::size_t pos = 0;
  // The body runs at least once, so empty data still gets a final block, of length 0. With 70000
  // bytes there are two: 65535 with final bit 0, then 4465 with final bit 1.
  do {
    const std::size_t length = std::min(kStoredBlockBytes, data.size() - pos);
    const bool last = pos + length == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8 & 0xff);
    // For length 4465, which is 0x1171, the four bytes are 71 11 and then the complement 8e ee.
    out += static_cast<char>(~length & 0xff);
    out += static_cast<char>(~length >> 8 & 0xff);
    out.append(data, pos, length);
    pos += length;
  } while (pos < data.size());
  append_be32(out, adler32(data));
  return out;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  // Built on the first call only; the language makes this initialisation safe between threads.
  static const std::array<std::uint32_t, 256> table = crc_table();
  std::uint32_t c = 0xffffffffu;
  for (const char byte : bytes) c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::uint32_t adler32(std::string_view bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char byte : bytes) {
    // Reducing at every byte keeps both sums below 65521, so neither can overflow and b fits in
    // the upper 16 bits of the result.
    a = (a + static_cast<std::uint8_t>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

std::string encode_png(const Image& image) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  append_be32(header, static_cast<std::uint32_t>(image.size));
  append_be32(header, static_cast<std::uint32_t>(image.size));
  // The explicit length keeps the three zero bytes, at which the plain literal would end.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, filter set 0, no interlace
  append_chunk(out, "IHDR", header);

  std::string rows;
  // image.rgba must hold at least size rows of this many bytes. A size of 32 gives 128 bytes a
  // row, 129 with the filter byte, and 4128 in rows altogether.
  const std::size_t row_bytes = static_cast<std::size_t>(image.size) * 4;
  for (int r = 0; r < image.size; ++r) {
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(image.rgba.data()) + r * row_bytes, row_bytes);
  }
  append_chunk(out, "IDAT", zlib_stored(rows));
  append_chunk(out, "IEND", "");
  return out;
}

}  // namespace velmo::desktop
