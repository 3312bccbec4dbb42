// The Velmo mark as pixels: the tray icon, the window icons and the icon files are all drawn
// from one figure in a 36 by 36 unit square. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace velmo::desktop {

// size × size pixels of 4 bytes (red, green, blue, alpha), rows top to bottom, pixels left to
// right.
struct Image {
  int size = 0;
  std::vector<std::uint8_t> rgba;
};

// 16 samples per pixel; colour channels are the whole-number mean of the samples inside the
// rounded square, alpha is their count × 255 / 16. A size below 1 gives an empty image.
Image draw_mark(int size);

}  // namespace velmo::desktop
