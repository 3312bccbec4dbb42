/*
 * Draws the mark by sampling a figure made of plain geometry. draw_mark lays 4 by 4 samples over
 * each pixel, maps them into the 36-unit square and asks the shape tests which colour each one
 * gets. The curves are first broken into straight segments, so one distance test serves for all
 * the strokes. Samples outside the rounded square add no colour and only lower the alpha.
 */
#include "logic/mark.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmo::desktop {

namespace {

struct Point {
  double x;
  double y;
};

struct Segment {
  Point a;
  Point b;
};

struct Colour {
  unsigned red;
  unsigned green;
  unsigned blue;
};

constexpr Colour kDot{0x6a, 0x4b, 0x9e};
constexpr Colour kStroke{0x17, 0x1c, 0x18};
constexpr Colour kSquare{0xed, 0xf0, 0xeb};

// Half on each side of the line, so a stroke is 2.25 units wide, and its ends are round because
// distance is measured to the segment.
constexpr double kStrokeHalfWidth = 1.125;
constexpr int kCurvePieces = 12;

// An inner square of 7.5 units each way from the centre, widened by a radius of 9: the edges lie
// at 18 ± 16.5, so from 1.5 to 34.5.
bool in_rounded_square(Point p) {
  const double dx = std::max(std::abs(p.x - 18.0) - 7.5, 0.0);
  const double dy = std::max(std::abs(p.y - 18.0) - 7.5, 0.0);
  return std::hypot(dx, dy) <= 9.0;
}

bool in_dot(Point p) { return std::hypot(p.x - 18.0, p.y - 11.0) <= 2.25; }

double distance_to_segment(Point p, const Segment& s) {
  const double ex = s.b.x - s.a.x;
  const double ey = s.b.y - s.a.y;
  const double length_squared = ex * ex + ey * ey;
  double t = 0.0;
  // The clamp keeps the nearest point between the two ends; a segment of no length keeps t at 0
  // and is measured from its point a, without a division by zero.
  if (length_squared > 0.0) t = std::clamp(((p.x - s.a.x) * ex + (p.y - s.a.y) * ey) / length_squared, 0.0, 1.0);
  return std::hypot(p.x - (s.a.x + t * ex), p.y - (s.a.y + t * ey));
}

Point bezier(const std::array<Point, 4>& c, double t) {
  const double u = 1.0 - t;
  const double w0 = u * u * u;
  const double w1 = 3.0 * u * u * t;
  const double w2 = 3.0 * u * t * t;
  const double w3 = t * t * t;
  return {w0 * c[0].x + w1 * c[1].x + w2 * c[2].x + w3 * c[3].x,
          w0 * c[0].y + w1 * c[1].y + w2 * c[2].y + w3 * c[3].y};
}

void add_curve(std::vector<Segment>& segments, const std::array<Point, 4>& controls) {
  Point previous = bezier(controls, 0.0);
  // Each piece starts where the one before ended, so the curve has no gaps.
  for (int i = 1; i <= kCurvePieces; ++i) {
    const Point next = bezier(controls, static_cast<double>(i) / kCurvePieces);
    segments.push_back({previous, next});
    previous = next;
  }
}

std::vector<Segment> stroke_segments() {
  std::vector<Segment> segments = {
      {{9, 25}, {9, 12}},
      {{27, 25}, {27, 12}},
      {{9, 21}, {27, 21}},
  };
  add_curve(segments, {{{12, 21}, {13, 16}, {16, 13}, {18, 13}}});
  add_curve(segments, {{{18, 13}, {20, 13}, {23, 16}, {24, 21}}});
  return segments;
}

bool on_stroke(Point p, const std::vector<Segment>& segments) {
  return std::any_of(segments.begin(), segments.end(),
                     [p](const Segment& s) { return distance_to_segment(p, s) <= kStrokeHalfWidth; });
}

}  // namespace

Image draw_mark(int size) {
  Image image;
  if (size < 1) return image;
  image.size = size;
  image.rgba.reserve(static_cast<std::size_t>(size) * size * 4);
  const std::vector<Segment> segments = stroke_segments();
  // Computed as written, (4c + i + 0.5) × 36 / (4N), so that samples on an edge fall the same way.
  const double span = 4.0 * size;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      unsigned red = 0, green = 0, blue = 0, counted = 0;
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          const Point p{(4 * c + i + 0.5) * 36.0 / span, (4 * r + j + 0.5) * 36.0 / span};
          if (!in_rounded_square(p)) continue;
          // The dot is asked first because it overlaps the arch: it reaches down to y = 13.25,
          // while the stroke around (18, 13) begins at 11.875.
          const Colour colour = in_dot(p) ? kDot : on_stroke(p, segments) ? kStroke : kSquare;
          red += colour.red;
          green += colour.green;
          blue += colour.blue;
          ++counted;
        }
      }
      // A pixel with no sample inside has sums of 0, so dividing by 1 leaves it black and fully
      // transparent.
      const unsigned k = counted == 0 ? 1 : counted;
      image.rgba.push_back(static_cast<std::uint8_t>(red / k));
      image.rgba.push_back(static_cast<std::uint8_t>(green / k));
      image.rgba.push_back(static_cast<std::uint8_t>(blue / k));
      // 12 samples of 16 give 3060 / 16, cut to 191 (0xbf).
      image.rgba.push_back(static_cast<std::uint8_t>(counted * 255 / 16));
    }
  }
  return image;
}

const IconMarks& icon_marks() {
  static const IconMarks marks{draw_mark(64), draw_mark(128)};
  return marks;
}

}  // namespace velmo::desktop
