/*
 * Converts between degrees, the unit world square and a view's pixels, and picks the tiles and
 * zoom for a view. World coordinates are the common ground: positions enter through ToWorld, and a
 * MapView scales them about its centre. y is held to the square, while x may run past it, so code
 * that needs a real tile column or the visible copy must wrap x itself.
 */
#include "map/projection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace viva {

// The clamp keeps the sine away from ±1, where the logarithm below would have a zero divisor or a
// zero argument. Latitude 0, longitude 0 gives (0.5, 0.5).
WorldPoint ToWorld(LatLon position) {
  const double latitude = std::clamp(position.latitude, -kMostMercatorLatitude, kMostMercatorLatitude);
  const double sine = std::sin(latitude * std::numbers::pi / 180);
  WorldPoint point;
  point.x = (position.longitude + 180) / 360;
  // Clamped: at the edge latitude the sum falls a rounding error outside the square.
  point.y = std::clamp(0.5 - std::log((1 + sine) / (1 - sine)) / (4 * std::numbers::pi), 0.0, 1.0);
  return point;
}

// Longitude is not wrapped: x = 1.25 gives 270°.
LatLon ToLatLon(WorldPoint point) {
  LatLon position;
  position.longitude = point.x * 360 - 180;
  const double n = std::numbers::pi * (1 - 2 * point.y);
  position.latitude = std::atan(std::sinh(n)) * 180 / std::numbers::pi;
  return position;
}

void WorldBox::Extend(WorldPoint point) {
  left = std::min(left, point.x);
  right = std::max(right, point.x);
  top = std::min(top, point.y);
  bottom = std::max(bottom, point.y);
}

// Starts inside out, left beyond right and top beyond bottom, so that the first Extend sets all
// four sides to its point.
WorldBox WorldBox::Empty() {
  constexpr double kHuge = 1e300;
  return WorldBox{kHuge, kHuge, -kHuge, -kHuge};
}

// At zoom 2 a tile is 0.25 wide, so x = 1, y = 2 covers 0.25 to 0.5 across and 0.5 to 0.75 down.
WorldBox TileBox(const TileKey& key) {
  const double size = 1.0 / static_cast<double>(1 << key.zoom);
  return WorldBox{key.x * size, key.y * size, (key.x + 1) * size, (key.y + 1) * size};
}

double MapView::WorldPixels() const { return kTilePixels * std::ldexp(1.0, zoom); }

double MapView::PixelX(double world_x) const {
  return (world_x - center.x) * WorldPixels() + width / 2.0;
}

double MapView::PixelY(double world_y) const {
  return (world_y - center.y) * WorldPixels() + height / 2.0;
}

// The exact inverse of PixelX and PixelY; ZoomedAbout relies on the same half-width offset.
WorldPoint MapView::WorldAt(double pixel_x, double pixel_y) const {
  return WorldPoint{center.x + (pixel_x - width / 2.0) / WorldPixels(),
                    center.y + (pixel_y - height / 2.0) / WorldPixels()};
}

WorldPoint MapView::NearestCopy(WorldPoint point) const {
  // With the centre at 0.95 and a point at 0.05, the difference of -0.9 rounds to -1 and x becomes
  // 1.05.
  point.x -= std::round(point.x - center.x);
  return point;
}

WorldBox MapView::Box() const {
  const WorldPoint top_left = WorldAt(0, 0);
  const WorldPoint bottom_right = WorldAt(width, height);
  return WorldBox{top_left.x, top_left.y, bottom_right.x, bottom_right.y};
}

std::vector<ViewTile> MapView::Tiles() const {
  const int count = 1 << zoom;
  const WorldBox box = Box();
  // Columns are not clamped, since the world repeats sideways; they may be negative or reach past
  // count.
  const int first_x = static_cast<int>(std::floor(box.left * count));
  // A view that ends on a tile's edge does not show the tile beyond it.
  const int last_x = static_cast<int>(std::ceil(box.right * count)) - 1;
  // Rows do not repeat, so they are cut to the square; a view wholly above or below it yields no
  // tiles.
  const int first_y = std::max(0, static_cast<int>(std::floor(box.top * count)));
  const int last_y = std::min(count - 1, static_cast<int>(std::ceil(box.bottom * count)) - 1);
  struct Candidate {
    ViewTile tile;
    double distance;
  };
  std::vector<Candidate> candidates;
  for (int y = first_y; y <= last_y; ++y) {
    for (int x = first_x; x <= last_x; ++x) {
      ViewTile tile;
      // The remainder of a negative number is negative in C++, hence the added count: at zoom 2, x
      // = -1 becomes 3. The pixel corner below uses the unwrapped x, so each copy lands in its own
      // spot.
      tile.key = TileKey{zoom, ((x % count) + count) % count, y};
      tile.left = PixelX(static_cast<double>(x) / count);
      tile.top = PixelY(static_cast<double>(y) / count);
      // Measured from the tile's centre to the view's centre, squared, which is enough for
      // ordering.
      const double dx = tile.left + kTilePixels / 2.0 - width / 2.0;
      const double dy = tile.top + kTilePixels / 2.0 - height / 2.0;
      candidates.push_back({tile, dx * dx + dy * dy});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  std::vector<ViewTile> tiles;
  tiles.reserve(candidates.size());
  for (const Candidate& candidate : candidates) tiles.push_back(candidate.tile);
  return tiles;
}

// Zooming in one step about a pixel 100 right of the middle moves the centre 50 old pixels right.
// At a zoom limit the scale stays, so the centre does too, apart from rounding.
MapView ZoomedAbout(const MapView& view, int steps, double pixel_x, double pixel_y) {
  MapView zoomed = view;
  zoomed.zoom = std::clamp(view.zoom + steps, 0, kMostTileZoom);
  const WorldPoint fixed = view.WorldAt(pixel_x, pixel_y);
  // The fixed point stays under the same pixel: centre = fixed - offset / new scale.
  zoomed.center.x = fixed.x - (pixel_x - view.width / 2.0) / zoomed.WorldPixels();
  zoomed.center.y = fixed.y - (pixel_y - view.height / 2.0) / zoomed.WorldPixels();
  return zoomed;
}

MapView FitView(const WorldBox& box, int width, int height, int margin, int most_zoom) {
  MapView view;
  view.width = width;
  view.height = height;
  view.center = WorldPoint{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
  view.zoom = 0;
  // At least one pixel of room, even when the margins use up the view.
  const double room_x = std::max(1, width - 2 * margin);
  const double room_y = std::max(1, height - 2 * margin);
  // Tries zooms from the highest down and takes the first that fits. A box 0.1 wide with 700
  // pixels of room needs 819.2 at zoom 5 but 409.6 at zoom 4, so 4 is taken if the height fits
  // too. A box around a single point fits at the first zoom tried; one that fits nowhere keeps
  // zoom 0.
  for (int zoom = std::clamp(most_zoom, 0, kMostTileZoom); zoom >= 0; --zoom) {
    const double pixels = kTilePixels * std::ldexp(1.0, zoom);
    if ((box.right - box.left) * pixels <= room_x && (box.bottom - box.top) * pixels <= room_y) {
      view.zoom = zoom;
      break;
    }
  }
  return view;
}

}  // namespace viva
