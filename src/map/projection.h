// The map's geometry: Web Mercator (EPSG:3857) as tiled maps draw it, the world a square that is
// 256 pixels wide at zoom 0 and twice as wide at each zoom above, tiles of 256 × 256 pixels
// numbered from the north-west corner, as OpenStreetMap's and every common tile server's are.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace viva {

constexpr int kTilePixels = 256;
constexpr int kMostTileZoom = 19;
// The latitude at which the Mercator square ends (north and south).
constexpr double kMostMercatorLatitude = 85.0511287798066;

struct LatLon {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
};

// A point of the world square: x from 0 (180° W) to 1 (180° E), y from 0 (85.05° N) to 1
// (85.05° S). x outside 0 to 1 stands for the copies of the world east and west of it.
struct WorldPoint {
  double x = 0;
  double y = 0;
};

// Latitudes beyond ±kMostMercatorLatitude are taken at it; any finite longitude is taken as it
// stands (181° gives x just above 1).
WorldPoint ToWorld(LatLon position);
LatLon ToLatLon(WorldPoint point);

struct WorldBox {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool Intersects(const WorldBox& other) const {
    return left <= other.right && other.left <= right && top <= other.bottom && other.top <= bottom;
  }
  void Extend(WorldPoint point);
  static WorldBox Empty();  // extends to the first point it is given
};

// A line of the map in world-square points, with the box around it.
struct MapLine {
  std::vector<WorldPoint> points;
  WorldBox box = WorldBox::Empty();
};

struct TileKey {
  int zoom = 0;
  int x = 0;  // 0 to 2^zoom - 1, from the west
  int y = 0;  // 0 to 2^zoom - 1, from the north
  bool operator==(const TileKey&) const = default;
};

struct TileKeyHash {
  size_t operator()(const TileKey& key) const {
    return std::hash<uint64_t>()((uint64_t(key.zoom) << 48) ^ (uint64_t(key.x) << 24) ^ uint64_t(key.y));
  }
};

// The part of the world square that a tile covers.
WorldBox TileBox(const TileKey& key);

// A tile of a view, and where its north-west corner lies in the view's pixels.
struct ViewTile {
  TileKey key;
  double left = 0;
  double top = 0;
};

// What a map shows: the world at a whole zoom, `center` in the middle of width × height pixels.
struct MapView {
  WorldPoint center{0.5, 0.5};
  int zoom = 2;
  int width = 0;
  int height = 0;

  double WorldPixels() const;  // the world square's width in pixels at this zoom
  // Pixels of the view (0, 0 at its top left) and points of the world, both ways. PixelX/Y keep
  // x as given: a point one world east of the centre lies one world width to the right.
  double PixelX(double world_x) const;
  double PixelY(double world_y) const;
  WorldPoint WorldAt(double pixel_x, double pixel_y) const;
  // The copy of `point` (x moved by whole worlds) nearest the view's centre.
  WorldPoint NearestCopy(WorldPoint point) const;
  // The tiles that cover the view, each copy of the world where the view shows it; rows beyond
  // the poles are left out. Ordered from the view's centre outwards, so that the tiles a user
  // looks at are asked for first.
  std::vector<ViewTile> Tiles() const;
  // The part of the world square in view (x may run beyond 0 to 1).
  WorldBox Box() const;
};

// `view` zoomed by `steps` (±) about the view's pixel (pixel_x, pixel_y), which keeps showing
// the same place; the zoom stays within 0 to kMostTileZoom.
MapView ZoomedAbout(const MapView& view, int steps, double pixel_x, double pixel_y);

// The view of width × height pixels at the highest zoom (at most `most_zoom`) that shows every
// point of `box`, centred on it, with `margin` pixels to spare on every side.
MapView FitView(const WorldBox& box, int width, int height, int margin, int most_zoom);

}  // namespace viva
