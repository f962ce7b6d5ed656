#include "map/base_map.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "map/embedded_map_data.h"
#include "platform/errors.h"

namespace viva {

namespace {

using Json = rapidjson::Value;

[[noreturn]] void Fail(const std::string& what) {
  throw ConvertError("the base map's TopoJSON: " + what);
}

const Json& Member(const Json& object, const char* name) {
  if (!object.IsObject()) Fail(std::string("an object was expected around \"") + name + "\"");
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd()) Fail(std::string("no \"") + name + "\"");
  return found->value;
}

double Number(const Json& value, const char* what) {
  if (!value.IsNumber()) Fail(std::string(what) + " is no number");
  return value.GetDouble();
}

// The topology's arcs, decoded: the quantized, delta-coded positions turned into world points.
std::vector<std::vector<WorldPoint>> DecodeArcs(const rapidjson::Document& topology) {
  const Json& transform = Member(topology, "transform");
  const Json& scale = Member(transform, "scale");
  const Json& translate = Member(transform, "translate");
  if (!scale.IsArray() || scale.Size() != 2 || !translate.IsArray() || translate.Size() != 2)
    Fail("\"transform\" needs a scale and a translate of two numbers each");
  const double kx = Number(scale[0], "the scale"), ky = Number(scale[1], "the scale");
  const double dx = Number(translate[0], "the translate"), dy = Number(translate[1], "the translate");
  const Json& arcs = Member(topology, "arcs");
  if (!arcs.IsArray()) Fail("\"arcs\" is no array");
  std::vector<std::vector<WorldPoint>> decoded;
  decoded.reserve(arcs.Size());
  for (const Json& arc : arcs.GetArray()) {
    if (!arc.IsArray()) Fail("an arc is no array");
    std::vector<WorldPoint>& points = decoded.emplace_back();
    points.reserve(arc.Size());
    double x = 0, y = 0;
    for (const Json& position : arc.GetArray()) {
      if (!position.IsArray() || position.Size() < 2) Fail("an arc's position is no pair");
      x += Number(position[0], "a position");
      y += Number(position[1], "a position");
      points.push_back(ToWorld(LatLon{y * ky + dy, x * kx + dx}));
    }
  }
  return decoded;
}

// An arc reference as TopoJSON writes it: i for arc i, ~i (that is, -i - 1) for arc i reversed.
size_t ArcNumber(const Json& reference, size_t arcs) {
  if (!reference.IsInt()) Fail("an arc reference is no integer");
  const int value = reference.GetInt();
  const size_t number = static_cast<size_t>(value >= 0 ? value : ~value);
  if (number >= arcs) Fail("arc " + std::to_string(number) + " does not exist");
  return number;
}

// A ring of arc references joined into one closed line (each arc after the first begins where the
// one before it ended, so its first point is left out).
MapLine Ring(const Json& references, const std::vector<std::vector<WorldPoint>>& arcs) {
  if (!references.IsArray()) Fail("a ring is no array of arcs");
  MapLine ring;
  for (const Json& reference : references.GetArray()) {
    const size_t number = ArcNumber(reference, arcs.size());
    const std::vector<WorldPoint>& arc = arcs[number];
    const bool reversed = reference.GetInt() < 0;
    for (size_t i = 0; i < arc.size(); ++i) {
      if (i == 0 && !ring.points.empty()) continue;
      ring.points.push_back(reversed ? arc[arc.size() - 1 - i] : arc[i]);
    }
  }
  if (ring.points.size() < 4) Fail("a ring has fewer than 4 points");
  // Natural Earth ends the land at the 180th meridian, but a few rings run on across it (Chukotka,
  // Fiji): they go on beyond x = 1 (or 0) instead of jumping across the world, where a straight
  // edge would cut the map. A ring around a pole (Antarctica) cannot go on and keeps its jump,
  // which lies at the pole, outside the square.
  std::vector<WorldPoint> unwrapped = ring.points;
  double shift = 0;
  for (size_t i = 1; i < unwrapped.size(); ++i) {
    unwrapped[i].x += shift;
    while (unwrapped[i].x - unwrapped[i - 1].x > 0.5) {
      unwrapped[i].x -= 1;
      shift -= 1;
    }
    while (unwrapped[i - 1].x - unwrapped[i].x > 0.5) {
      unwrapped[i].x += 1;
      shift += 1;
    }
  }
  if (shift == 0) ring.points.swap(unwrapped);
  for (const WorldPoint& point : ring.points) ring.box.Extend(point);
  return ring;
}

// A ring that runs beyond the square's edge, once more one world over, so that the part beyond
// shows at the other edge.
void AddLandRing(MapLine ring, std::vector<MapLine>& land) {
  const double shift = ring.box.right > 1 ? -1 : ring.box.left < 0 ? 1 : 0;
  land.push_back(ring);
  if (shift == 0) return;
  for (WorldPoint& point : ring.points) point.x += shift;
  ring.box.left += shift;
  ring.box.right += shift;
  land.push_back(std::move(ring));
}

// Calls `ring` for each ring of the geometry (a Polygon or a MultiPolygon; others have none).
template <typename Visit>
void ForEachRing(const Json& geometry, Visit ring) {
  const auto found = geometry.FindMember("type");
  if (found == geometry.MemberEnd() || !found->value.IsString()) Fail("a geometry has no type");
  const std::string type = found->value.GetString();
  if (type != "Polygon" && type != "MultiPolygon") return;
  const Json& arcs = Member(geometry, "arcs");
  if (!arcs.IsArray()) Fail("a geometry's arcs are no array");
  if (type == "Polygon") {
    for (const Json& references : arcs.GetArray()) ring(references);
  } else {
    for (const Json& polygon : arcs.GetArray()) {
      if (!polygon.IsArray()) Fail("a polygon is no array of rings");
      for (const Json& references : polygon.GetArray()) ring(references);
    }
  }
}

const Json& Geometries(const Json& object) {
  const Json& geometries = Member(object, "geometries");
  if (!geometries.IsArray()) Fail("\"geometries\" is no array");
  return geometries;
}

// A line cut into pieces of at most `most` points, each piece beginning where the one before ended.
// A line that jumps across the world (from 180° E to 180° W) is cut there.
void AddPieces(const std::vector<WorldPoint>& points, size_t most, std::vector<MapLine>& out) {
  MapLine piece;
  const auto flush = [&]() {
    if (piece.points.size() >= 2) out.push_back(std::move(piece));
    piece = MapLine();
  };
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0 && std::fabs(points[i].x - points[i - 1].x) > 0.5) flush();
    if (piece.points.size() == most) {
      const WorldPoint last = piece.points.back();
      flush();
      piece.points.push_back(last);
      piece.box.Extend(last);
    }
    piece.points.push_back(points[i]);
    piece.box.Extend(points[i]);
  }
  flush();
}

// A line in a tile's pixels, leaving out points less than half a pixel from the last one kept.
std::vector<TilePixel> ToTilePixels(const std::vector<WorldPoint>& points, double scale,
                                    double left, double top) {
  std::vector<TilePixel> pixels;
  pixels.reserve(points.size());
  for (const WorldPoint& point : points) {
    const TilePixel pixel{(point.x - left) * scale, (point.y - top) * scale};
    if (!pixels.empty() && std::fabs(pixel.x - pixels.back().x) < 0.5 &&
        std::fabs(pixel.y - pixels.back().y) < 0.5)
      continue;
    pixels.push_back(pixel);
  }
  if (pixels.size() == 1 && points.size() > 1) pixels.push_back(pixels.back());
  return pixels;
}

}  // namespace

BaseMap BaseMap::FromTopoJson(std::string_view json) {
  rapidjson::Document topology;
  topology.Parse(json.data(), json.size());
  if (topology.HasParseError()) {
    Fail(std::string(rapidjson::GetParseError_En(topology.GetParseError())) + " at byte " +
         std::to_string(topology.GetErrorOffset()));
  }
  const std::vector<std::vector<WorldPoint>> arcs = DecodeArcs(topology);
  const Json& objects = Member(topology, "objects");
  BaseMap map;
  for (const Json& geometry : Geometries(Member(objects, "land")).GetArray()) {
    ForEachRing(geometry, [&](const Json& references) { AddLandRing(Ring(references, arcs), map.land_); });
  }
  for (const MapLine& ring : map.land_) AddPieces(ring.points, kMostLinePoints, map.coasts_);
  // A border is an arc of two different countries' rings (topojson-client's mesh with a != b).
  if (objects.IsObject() && objects.HasMember("countries")) {
    std::vector<int> first_country(arcs.size(), -1);
    std::vector<bool> border(arcs.size(), false);
    int country = 0;
    for (const Json& geometry : Geometries(objects["countries"]).GetArray()) {
      ForEachRing(geometry, [&](const Json& references) {
        if (!references.IsArray()) Fail("a ring is no array of arcs");
        for (const Json& reference : references.GetArray()) {
          const size_t number = ArcNumber(reference, arcs.size());
          if (first_country[number] < 0)
            first_country[number] = country;
          else if (first_country[number] != country)
            border[number] = true;
        }
      });
      ++country;
    }
    for (size_t number = 0; number < arcs.size(); ++number) {
      if (border[number]) AddPieces(arcs[number], kMostLinePoints, map.borders_);
    }
  }
  return map;
}

const BaseMap& BaseMap::NaturalEarth() {
  static const BaseMap map = FromTopoJson(embedded::kWorldAtlasTopoJson);
  return map;
}

std::vector<TilePixel> ClipRing(const std::vector<TilePixel>& ring, double left, double top,
                                double right, double bottom) {
  std::vector<TilePixel> current = ring;
  std::vector<TilePixel> next;
  // One edge of the rectangle at a time: `inside` says which side is kept, `cut` where a segment
  // from a to b crosses the edge.
  const auto clip = [&](auto inside, auto cut) {
    next.clear();
    if (current.empty()) return;
    TilePixel previous = current.back();
    bool previous_inside = inside(previous);
    for (const TilePixel& point : current) {
      const bool point_inside = inside(point);
      if (point_inside != previous_inside) next.push_back(cut(previous, point));
      if (point_inside) next.push_back(point);
      previous = point;
      previous_inside = point_inside;
    }
    current.swap(next);
  };
  const auto at_x = [](double x) {
    return [x](const TilePixel& a, const TilePixel& b) {
      return TilePixel{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)};
    };
  };
  const auto at_y = [](double y) {
    return [y](const TilePixel& a, const TilePixel& b) {
      return TilePixel{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y};
    };
  };
  clip([left](const TilePixel& p) { return p.x >= left; }, at_x(left));
  clip([right](const TilePixel& p) { return p.x <= right; }, at_x(right));
  clip([top](const TilePixel& p) { return p.y >= top; }, at_y(top));
  clip([bottom](const TilePixel& p) { return p.y <= bottom; }, at_y(bottom));
  if (current.size() < 3) current.clear();
  return current;
}

BaseMapTile BaseMapTileShapes(const BaseMap& map, const TileKey& key) {
  BaseMapTile tile;
  const WorldBox box = TileBox(key);
  const double scale = kTilePixels * std::ldexp(1.0, key.zoom);
  // A pixel to spare around the tile, so that no seam shows between two tiles.
  const double spare = 1.0 / scale;
  const WorldBox reach{box.left - spare, box.top - spare, box.right + spare, box.bottom + spare};
  for (const MapLine& ring : map.land()) {
    if (!ring.box.Intersects(reach)) continue;
    std::vector<TilePixel> clipped = ClipRing(ToTilePixels(ring.points, scale, box.left, box.top),
                                              -1, -1, kTilePixels + 1, kTilePixels + 1);
    if (!clipped.empty()) tile.land.push_back(std::move(clipped));
  }
  const auto lines = [&](const std::vector<MapLine>& from, std::vector<std::vector<TilePixel>>& to) {
    for (const MapLine& line : from) {
      if (line.box.Intersects(reach)) to.push_back(ToTilePixels(line.points, scale, box.left, box.top));
    }
  };
  lines(map.coasts(), tile.coasts);
  lines(map.borders(), tile.borders);
  return tile;
}

}  // namespace viva
