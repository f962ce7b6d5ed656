// The offline base map: land, coastlines and country borders from Natural Earth (public domain),
// as npm's world-atlas holds them in TopoJSON (countries-50m.json, built into the program), decoded
// into lines of the world square. The window draws its tiles from them when no tile server
// answers; the map report's page decodes the same file itself.
#pragma once

#include <string_view>
#include <vector>

#include "map/projection.h"

namespace viva {

class BaseMap {
 public:
  // Decodes a TopoJSON topology with a "land" object (polygons) and a "countries" object (one
  // geometry per country; a missing one gives no borders). Throws ConvertError, naming the byte
  // offset or the member that is wrong, for text that is no such topology: JSON that does not
  // parse, an arc index out of range, a ring of fewer than 4 points, a missing "transform".
  static BaseMap FromTopoJson(std::string_view json);
  // Natural Earth's, built into the program; decoded once, at the first call (thread-safe).
  static const BaseMap& NaturalEarth();

  // The land's rings (outer rings and holes alike: filled even-odd), each closed (its last point
  // is its first).
  const std::vector<MapLine>& land() const { return land_; }
  // The coastlines: the land's rings cut into pieces of at most kMostLinePoints, so that a tile
  // draws only the pieces that cross it.
  const std::vector<MapLine>& coasts() const { return coasts_; }
  // The lines between two countries (arcs that two country geometries share), in pieces.
  const std::vector<MapLine>& borders() const { return borders_; }

  static constexpr size_t kMostLinePoints = 128;

 private:
  std::vector<MapLine> land_;
  std::vector<MapLine> coasts_;
  std::vector<MapLine> borders_;
};

// What one tile of the base map shows, in the tile's pixels (0 to 256 from its north-west
// corner): the land as polygons cut to the tile (with a pixel to spare), and the coasts and
// borders that cross it as lines. Points less than half a pixel from the one before are left out.
struct TilePixel {
  double x = 0;
  double y = 0;
};
struct BaseMapTile {
  std::vector<std::vector<TilePixel>> land;
  std::vector<std::vector<TilePixel>> coasts;
  std::vector<std::vector<TilePixel>> borders;
};
BaseMapTile BaseMapTileShapes(const BaseMap& map, const TileKey& key);

// A closed ring cut to a rectangle (Sutherland and Hodgman): the points of the ring's inside that
// lie in [left, right] × [top, bottom], in the ring's order, the rectangle's edge where the ring
// leaves it. Empty when nothing of the ring's inside lies in it.
std::vector<TilePixel> ClipRing(const std::vector<TilePixel>& ring, double left, double top,
                                double right, double bottom);

}  // namespace viva
