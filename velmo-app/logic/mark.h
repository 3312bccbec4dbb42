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

// The mark at 64 and at 128 pixels, the icons of the tray and of every window: drawn at the
// first call and kept for the program's life, since each drawing takes tens of milliseconds.
// Any thread.
struct IconMarks {
  Image at_64;
  Image at_128;
};
const IconMarks& icon_marks();

}  // namespace velmo::desktop
