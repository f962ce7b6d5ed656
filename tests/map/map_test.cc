#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "map/base_map.h"
#include "map/map_photos.h"
#include "map/map_track.h"
#include "map/projection.h"
#include "map/tile_source.h"
#include "platform/errors.h"

namespace viva {
namespace {

// Whether `point` lies inside the rings, filled even-odd.
bool InsideRings(const std::vector<MapLine>& rings, WorldPoint point) {
  bool inside = false;
  for (const MapLine& ring : rings) {
    if (point.x < ring.box.left || point.x > ring.box.right || point.y < ring.box.top ||
        point.y > ring.box.bottom)
      continue;
    const std::vector<WorldPoint>& p = ring.points;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
      if ((p[i].y > point.y) != (p[j].y > point.y) &&
          point.x < (p[j].x - p[i].x) * (point.y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
        inside = !inside;
    }
  }
  return inside;
}

TEST(Projection, TilesOfKnownPlacesAndBackAgain) {
  struct Row {
    const char* name;
    LatLon at;
    int zoom;
    int tile_x, tile_y;
  };
  // Tiles as OpenStreetMap numbers them (its wiki's slippy map tile names).
  const Row rows[] = {
      {"the null island", {0, 0}, 1, 1, 1},
      {"Tokyo station", {35.6812, 139.7671}, 10, 909, 403},
      {"Berlin, Brandenburg Gate", {52.5163, 13.3777}, 12, 2200, 1343},
      {"Rio de Janeiro", {-22.9068, -43.1729}, 8, 97, 144},
      {"the north-west corner", {kMostMercatorLatitude, -180}, 5, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const WorldPoint world = ToWorld(row.at);
    const double tiles = std::ldexp(1.0, row.zoom);
    EXPECT_EQ(static_cast<int>(std::floor(world.x * tiles)), row.tile_x);
    EXPECT_EQ(static_cast<int>(std::floor(world.y * tiles)), row.tile_y);
    const LatLon back = ToLatLon(world);
    EXPECT_NEAR(back.latitude, row.at.latitude, 1e-9);
    EXPECT_NEAR(back.longitude, row.at.longitude, 1e-9);
  }
  // Beyond the square's edge a latitude is taken at it, never as an infinity.
  EXPECT_DOUBLE_EQ(ToWorld(LatLon{90, 0}).y, 0);
  EXPECT_DOUBLE_EQ(ToWorld(LatLon{-90, 0}).y, 1);
}

TEST(Projection, ZoomKeepsThePlaceUnderThePointerAndFitShowsTheBox) {
  MapView view;
  view.center = ToWorld(LatLon{35.0, 139.0});
  view.zoom = 10;
  view.width = 800;
  view.height = 600;
  const WorldPoint under = view.WorldAt(650, 120);
  for (const int steps : {1, 3, -2, 30, -30}) {
    SCOPED_TRACE(steps);
    const MapView zoomed = ZoomedAbout(view, steps, 650, 120);
    EXPECT_EQ(zoomed.zoom, std::clamp(10 + steps, 0, kMostTileZoom));
    EXPECT_NEAR(zoomed.PixelX(under.x), 650, 1e-6);
    EXPECT_NEAR(zoomed.PixelY(under.y), 120, 1e-6);
  }
  // A box 1000 pixels wide at zoom 12 fits a 600-pixel view at zoom 11 (500 pixels).
  const double pixel12 = 1.0 / (256 * 4096.0);
  const WorldBox box{0.3, 0.4, 0.3 + 1000 * pixel12, 0.4 + 100 * pixel12};
  const MapView fitted = FitView(box, 600, 400, 20, 17);
  EXPECT_EQ(fitted.zoom, 11);
  EXPECT_NEAR(fitted.PixelX(box.left) + fitted.PixelX(box.right), 600, 1e-6);
  EXPECT_EQ(FitView(WorldBox{0.5, 0.5, 0.5, 0.5}, 600, 400, 20, 16).zoom, 16);
}

TEST(Projection, TilesCoverTheViewNearestFirstAndWrapAroundTheWorld) {
  MapView view;
  view.center = WorldPoint{0.999, 0.5};  // just west of the 180th meridian
  view.zoom = 3;
  view.width = 600;
  view.height = 300;
  const std::vector<ViewTile> tiles = view.Tiles();
  ASSERT_FALSE(tiles.empty());
  EXPECT_EQ(tiles.front().key.x, 7);  // the tile under the centre
  bool wrapped = false;
  for (const ViewTile& tile : tiles) {
    EXPECT_GE(tile.key.x, 0);
    EXPECT_LT(tile.key.x, 8);
    EXPECT_LT(tile.left, 600);
    EXPECT_GT(tile.left + kTilePixels, 0);
    // East of the meridian the world begins again: tile 0 stands right of tile 7.
    if (tile.key.x == 0 && tile.left > 300) wrapped = true;
  }
  EXPECT_TRUE(wrapped);
  // The poles end the map: a view at zoom 0 taller than the world has one row of tiles.
  MapView whole;
  whole.zoom = 0;
  whole.width = 256;
  whole.height = 1000;
  EXPECT_EQ(whole.Tiles().size(), 1u);
}

TEST(TileSource, TemplatesAreCheckedBeforeAnyTileIsAskedFor) {
  struct Row {
    const char* url;
    bool usable;
  };
  const Row rows[] = {
      {"https://tile.openstreetmap.org/{z}/{x}/{y}.png", true},
      {"http://127.0.0.1:8080/tiles/{z}/{x}/{y}.png", true},
      {"https://{s}.tile.example.org/{z}/{x}/{y}.png?key=abc&style=1", true},
      {"ftp://tile.example.org/{z}/{x}/{y}.png", false},
      {"https://tile.example.org/{z}/{x}.png", false},
      {"https://tile.example.org/{z}/{x}/{y}/{q}.png", false},
      {"https://tile.example.org/{z}/{x}/{y}.png\" onerror=\"x", false},
      {"https://tile.example.org/{z}/{x}/{y} .png", false},
      {"https://<b>/{z}/{x}/{y}.png", false},
      {"https:///{z}/{x}/{y}.png", false},
      {"https://tile.example.org:99999/{z}/{x}/{y}.png", false},
      {"https://tile{s}.example.org/{z}/{x}/{y}.png", false},
      {"https://tile.example.org/{z}/{x}/{y}.png}", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(TileTemplateProblem(row.url).empty(), row.usable) << TileTemplateProblem(row.url);
  }
  const TileSource servers{"https://{s}.tiles.example.org:8443/{z}/{x}/{y}.png?{z}", ""};
  EXPECT_EQ(TileUrl(servers, TileKey{12, 2200, 1343}),
            "https://a.tiles.example.org:8443/12/2200/1343.png?12");
  EXPECT_EQ(TileUrl(servers, TileKey{12, 2201, 1343}),
            "https://b.tiles.example.org:8443/12/2201/1343.png?12");
  EXPECT_EQ(TileOrigin(servers.url_template), "https://*.tiles.example.org:8443");
  EXPECT_EQ(TileOrigin(OpenStreetMapTiles().url_template), "https://tile.openstreetmap.org");
  EXPECT_EQ(TileUserAgent("1.1.0", "https://viva.example/"), "viva/1.1.0 (+https://viva.example/)");
}

TEST(TileSource, ATileIsKeptAsItsHeadersSayElseForSevenDays) {
  constexpr int64_t kNow = 1700000000;
  struct Row {
    const char* name;
    const char* cache_control;
    std::optional<int64_t> expires, date;
    bool store;
    int64_t expires_after;
  };
  const Row rows[] = {
      {"max-age", "max-age=3600", std::nullopt, std::nullopt, true, 3600},
      {"max-age among others", "public, MAX-AGE=\"120\" , stale-while-revalidate=60",
       std::nullopt, std::nullopt, true, 120},
      {"max-age wins over Expires", "max-age=10", kNow + 99999, kNow, true, 10},
      {"Expires against the server's Date", "", kNow - 500 + 86400, kNow - 500, true, 86400},
      {"Expires without a Date", "", kNow + 300, std::nullopt, true, 300},
      {"Expires in the past", "", kNow - 10, kNow, true, 0},
      {"no headers: seven days", "", std::nullopt, std::nullopt, true, 7 * 86400},
      {"a max-age that is no number", "max-age=soon", std::nullopt, std::nullopt, true, 7 * 86400},
      {"no-cache: ask again each time", "no-cache", std::nullopt, std::nullopt, true, 0},
      {"no-store", "no-store, max-age=600", std::nullopt, std::nullopt, false, 600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TileFreshness freshness = TileExpiry(row.cache_control, row.expires, row.date, kNow);
    EXPECT_EQ(freshness.store, row.store);
    EXPECT_EQ(freshness.expires, kNow + row.expires_after);
  }
}

TEST(TileQueue, AtMostTwoAtOnceEachTileOnceAndOnlyWhileInView) {
  TileQueue queue;
  const TileKey a{5, 1, 1}, b{5, 2, 1}, c{5, 3, 1}, d{5, 4, 1};
  queue.Want({a, b, c, a}, 0);
  EXPECT_EQ(queue.Next(), a);
  EXPECT_EQ(queue.Next(), b);
  EXPECT_EQ(queue.Next(), std::nullopt);  // two under way
  queue.Finished(a, true, 1);
  // The view moved on: c left it before it was asked for; d came in (a is held now).
  queue.Want({b, d}, 2);
  EXPECT_EQ(queue.Next(), d);  // b is under way
  EXPECT_EQ(queue.Next(), std::nullopt);
  queue.Finished(b, false, 3);
  queue.Finished(d, true, 3);
  queue.Want({b, c}, 4);
  EXPECT_EQ(queue.Next(), c);  // b failed a moment ago
  EXPECT_EQ(queue.Next(), std::nullopt);
  queue.Finished(c, true, 5);
  EXPECT_TRUE(queue.Failed(b));
  queue.Want({b}, 3 + kTileRetrySeconds);
  EXPECT_EQ(queue.Next(), b);  // asked again after a while
  EXPECT_EQ(queue.under_way(), 1u);
  // A download of the source before a reset is forgotten with it.
  queue.Reset();
  queue.Finished(b, false, 100);
  EXPECT_FALSE(queue.Failed(b));
  queue.Want({b}, 100);
  EXPECT_EQ(queue.Next(), b);
}

// Two squares side by side, sharing the arc between them: two countries whose land is one.
// Quantized to whole degrees (scale 1, translate 0): arc 0 the shared edge x = 1 from y = 0 to 1;
// arc 1 the west square's other three sides; arc 2 the east square's; arc 3 the land's outline.
constexpr char kTwoCountries[] = R"({"type":"Topology",
  "transform":{"scale":[1,1],"translate":[0,0]},
  "arcs":[[[1,0],[0,1]],
          [[1,1],[-1,0],[0,-1],[1,0]],
          [[1,0],[1,0],[0,1],[-1,0]],
          [[0,0],[2,0],[0,1],[-2,0],[0,-1]]],
  "objects":{
    "countries":{"type":"GeometryCollection","geometries":[
      {"type":"Polygon","arcs":[[0,1]]},
      {"type":"Polygon","arcs":[[2,-1]]}]},
    "land":{"type":"GeometryCollection","geometries":[
      {"type":"MultiPolygon","arcs":[[[3]]]}]}}})";

TEST(BaseMap, DecodesLandRingsAndTheBordersThatTwoCountriesShare) {
  const BaseMap map = BaseMap::FromTopoJson(kTwoCountries);
  ASSERT_EQ(map.land().size(), 1u);
  const MapLine& land = map.land()[0];
  ASSERT_EQ(land.points.size(), 5u);
  EXPECT_NEAR(ToLatLon(land.points[1]).longitude, 2, 1e-9);
  EXPECT_NEAR(ToLatLon(land.points[2]).latitude, 1, 1e-9);
  EXPECT_TRUE(InsideRings(map.land(), ToWorld(LatLon{0.5, 1.5})));
  EXPECT_FALSE(InsideRings(map.land(), ToWorld(LatLon{0.5, 2.5})));
  // The one border: the shared arc, from (1, 0) to (1, 1); the outer sides are coast.
  ASSERT_EQ(map.borders().size(), 1u);
  ASSERT_EQ(map.borders()[0].points.size(), 2u);
  EXPECT_NEAR(ToLatLon(map.borders()[0].points[0]).longitude, 1, 1e-9);
  EXPECT_NEAR(ToLatLon(map.borders()[0].points[1]).latitude, 1, 1e-9);
  EXPECT_EQ(map.coasts().size(), 1u);
}

TEST(BaseMap, WhatIsNoTopologyIsRefusedWithWhatIsWrong) {
  struct Row {
    const char* name;
    std::string json;
    const char* said;
  };
  const std::string good = kTwoCountries;
  const auto with = [&](const std::string& what, const std::string& instead) {
    std::string text = good;
    text.replace(text.find(what), what.size(), instead);
    return text;
  };
  const Row rows[] = {
      {"cut short", good.substr(0, 80), "at byte"},
      {"no transform", with("\"transform\"", "\"transfer\""), "no \"transform\""},
      {"an arc that is not there", with("[[[3]]]", "[[[7]]]"), "arc 7 does not exist"},
      {"a reversed arc that is not there", with("[[[3]]]", "[[[-9]]]"), "arc 8 does not exist"},
      {"a ring too short", with("[[0,0],[2,0],[0,1],[-2,0],[0,-1]]", "[[0,0],[2,0]]"),
       "fewer than 4 points"},
      {"no land", with("\"land\"", "\"sea\""), "no \"land\""},
      {"a position of one number", with("[[1,0],[0,1]]", "[[1],[0,1]]"), "no pair"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      BaseMap::FromTopoJson(row.json);
      ADD_FAILURE() << "taken";
    } catch (const ConvertError& e) {
      EXPECT_NE(std::string(e.what()).find(row.said), std::string::npos) << e.what();
    }
  }
}

// Natural Earth's map as built in: places on land and at sea, and borders where countries meet.
TEST(BaseMap, NaturalEarthHasLandWhereThereIsLandAndBordersBetweenCountries) {
  const BaseMap& map = BaseMap::NaturalEarth();
  struct Row {
    const char* name;
    LatLon at;
    bool land;
  };
  const Row rows[] = {
      {"Tokyo", {35.68, 139.77}, true},         {"Paris", {48.86, 2.35}, true},
      {"Lake Chad's shore, Chad", {13.0, 15.5}, true}, {"Sydney", {-33.80, 151.0}, true},
      {"the Pacific off Japan", {33.0, 145.0}, false}, {"the North Sea", {55.0, 3.0}, false},
      {"the Caspian Sea", {42.0, 50.5}, false},  // a hole in the land
      {"the Atlantic", {-30.0, -20.0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(InsideRings(map.land(), ToWorld(row.at)), row.land);
  }
  // The Rhine between Strasbourg and Kehl is the border of France and Germany: a border piece
  // passes within 5 km of the bridge.
  const WorldPoint bridge = ToWorld(LatLon{48.5736, 7.8000});
  double nearest = 1;
  for (const MapLine& border : map.borders()) {
    for (const WorldPoint& point : border.points)
      nearest = std::min(nearest, std::hypot(point.x - bridge.x, point.y - bridge.y));
  }
  EXPECT_LT(nearest * 40075.0 * std::cos(48.57 * std::numbers::pi / 180), 5.0);  // km
}

TEST(BaseMap, RingsAreCutToTheTile) {
  using Ring = std::vector<TilePixel>;
  struct Row {
    const char* name;
    Ring ring;
    Ring expected;
  };
  const Row rows[] = {
      {"inside", {{1, 1}, {3, 1}, {3, 3}, {1, 3}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}},
      {"outside", {{11, 1}, {13, 1}, {13, 3}}, {}},
      {"around the whole rectangle", {{-5, -5}, {15, -5}, {15, 15}, {-5, 15}},
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"across its right edge", {{8, 2}, {12, 2}, {12, 4}, {8, 4}}, {{8, 2}, {10, 2}, {10, 4}, {8, 4}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Ring clipped = ClipRing(row.ring, 0, 0, 10, 10);
    ASSERT_EQ(clipped.size(), row.expected.size());
    // The same ring, whichever point it begins with.
    size_t start = 0;
    while (start < clipped.size() &&
           !(clipped[start].x == row.expected[0].x && clipped[start].y == row.expected[0].y))
      ++start;
    ASSERT_LT(start, clipped.size() + (clipped.empty() ? 1 : 0));
    for (size_t i = 0; i < clipped.size(); ++i) {
      EXPECT_DOUBLE_EQ(clipped[(start + i) % clipped.size()].x, row.expected[i].x);
      EXPECT_DOUBLE_EQ(clipped[(start + i) % clipped.size()].y, row.expected[i].y);
    }
  }
}

TEST(BaseMap, ATileInlandIsAllLandAndOneAtSeaHasNone) {
  const BaseMap& map = BaseMap::NaturalEarth();
  const auto tile_of = [](LatLon at, int zoom) {
    const WorldPoint world = ToWorld(at);
    const double tiles = std::ldexp(1.0, zoom);
    return TileKey{zoom, static_cast<int>(world.x * tiles), static_cast<int>(world.y * tiles)};
  };
  // Mongolia, far from any coast or border, at zoom 9: one land polygon, the tile's square.
  const BaseMapTile inland = BaseMapTileShapes(map, tile_of(LatLon{46.5, 103.0}, 9));
  ASSERT_EQ(inland.land.size(), 1u);
  double area = 0;
  const std::vector<TilePixel>& p = inland.land[0];
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) area += p[j].x * p[i].y - p[i].x * p[j].y;
  EXPECT_NEAR(std::fabs(area) / 2, 258.0 * 258.0, 1.0);
  EXPECT_TRUE(inland.coasts.empty());
  EXPECT_TRUE(inland.borders.empty());
  const BaseMapTile sea = BaseMapTileShapes(map, tile_of(LatLon{-30.0, -20.0}, 6));
  EXPECT_TRUE(sea.land.empty());
  EXPECT_TRUE(sea.coasts.empty());
  // The tile of Strasbourg at zoom 8 holds the coast-free Rhine border and land.
  const BaseMapTile rhine = BaseMapTileShapes(map, tile_of(LatLon{48.57, 7.80}, 8));
  EXPECT_FALSE(rhine.land.empty());
  EXPECT_FALSE(rhine.borders.empty());
}

// A track of two segments, a minute apart each point, an hour between them.
MapTrack TwoSegments(uint32_t t0) {
  MapTrack track;
  std::vector<TrackPoint> first, second;
  for (uint32_t i = 0; i <= 10; ++i) first.push_back(TrackPoint{t0 + 60 * i, 35.0f + 0.01f * i, 139.0f, 10.0f * i, 0});
  for (uint32_t i = 0; i <= 10; ++i) second.push_back(TrackPoint{t0 + 4200 + 60 * i, 36.0f, 139.0f + 0.01f * i, 0, 0});
  track.AddSegment(first);
  track.AddSegment(second);
  track.Finish();
  return track;
}

TEST(MapTrack, PlacesAsTheRunPlacesAndTellsTheNearestPoint) {
  constexpr uint32_t t0 = 1241179200;
  const MapTrack track = TwoSegments(t0);
  EXPECT_EQ(track.segment_count(), 2u);
  EXPECT_EQ(track.point_count(), 22u);
  const std::vector<double> times = {t0 + 90.0, t0 - 5.0, t0 + 2000.0, t0 + 4230.0, t0 + 99999.0};
  const std::vector<SegmentPlace> places = track.Place(times, 300);
  ASSERT_EQ(places.size(), 5u);
  EXPECT_EQ(places[0].kind, TrackPlaceKind::kMatched);
  EXPECT_NEAR(places[0].latitude, 35.015, 1e-5);
  EXPECT_EQ(places[1].kind, TrackPlaceKind::kBeforeTrack);
  EXPECT_EQ(places[2].kind, TrackPlaceKind::kNotEnclosed);  // between the segments
  EXPECT_EQ(places[3].kind, TrackPlaceKind::kMatched);
  EXPECT_NEAR(places[3].longitude, 139.005, 1e-5);
  EXPECT_EQ(places[4].kind, TrackPlaceKind::kAfterTrack);
  EXPECT_DOUBLE_EQ(*track.NearestSeconds(t0 + 90), 30);
  EXPECT_DOUBLE_EQ(*track.NearestSeconds(t0 + 2000), 1400);  // from the first segment's end
  EXPECT_DOUBLE_EQ(*track.NearestSeconds(t0 - 5), 5);
  EXPECT_FALSE(MapTrack().NearestSeconds(t0));
}

TEST(MapTrack, LinesLeaveOutWhatAPixelCannotShowAndGoOnAcrossTheMeridian) {
  MapTrack dense;
  std::vector<TrackPoint> points;
  for (uint32_t i = 0; i < 10000; ++i) points.push_back(TrackPoint{i, 35.0f + 1e-5f * i, 139.0f, 0, 0});
  dense.AddSegment(points);
  dense.Finish();
  size_t at_zoom_2 = 0, at_zoom_18 = 0;
  for (const MapLine& line : dense.Lines(2)) at_zoom_2 += line.points.size();
  for (const MapLine& line : dense.Lines(18)) at_zoom_18 += line.points.size();
  EXPECT_LE(at_zoom_2, 3u);        // 11 km of track: under a pixel at zoom 2
  EXPECT_GT(at_zoom_18, 5000u);    // 1.1 m a point: more than half a pixel at zoom 18
  MapTrack fiji;
  fiji.AddSegment({TrackPoint{1, -17.0f, 179.9f, 0, 0}, TrackPoint{2, -17.1f, -179.9f, 0, 0}});
  fiji.Finish();
  const std::vector<MapLine>& lines = fiji.Lines(10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NEAR(lines[0].points[1].x, ToWorld(LatLon{-17.1, 180.1}).x, 1e-6);  // from singles
}

TEST(MapPhotos, ADeviationMovesEachPhotoAlongTheTrack) {
  constexpr uint32_t t0 = 1241179200;
  const MapTrack track = TwoSegments(t0);
  // The dry run at +0:00:00: a tagged photo at t0 + 120, one too far, one undated.
  PhotoRecord tagged;
  tagged.photo = "/p/a.jpg";
  tagged.place = 0;
  tagged.result = PhotoResult::kTagged;
  tagged.utc = t0 + 120;
  tagged.position = PhotoPosition{35.0200001, 139.0, 20.0, std::nullopt};
  PhotoRecord far = tagged;
  far.photo = "/p/b.jpg";
  far.place = 1;
  far.result = PhotoResult::kNotEnclosed;
  far.utc = t0 + 3960;  // 240 s before the second segment
  far.position.reset();
  PhotoRecord undated;
  undated.photo = "/p/c.jpg";
  undated.place = 2;
  undated.result = PhotoResult::kNoShootingTime;
  MapPhotos photos({undated, far, tagged}, 0, 300, track);
  ASSERT_EQ(photos.photos().size(), 3u);
  EXPECT_EQ(photos.photos()[0].record.photo, "/p/a.jpg");  // in the selection's order
  // At the dry run's deviation the run's own read-back position.
  EXPECT_DOUBLE_EQ(photos.photos()[0].position->at.latitude, 35.0200001);
  EXPECT_EQ(photos.photos()[1].result, PhotoResult::kNotEnclosed);

  struct Row {
    const char* name;
    int64_t deviation;
    double a_latitude;  // where a.jpg lands
    PhotoResult b;
    double a_nearest;
  };
  const Row rows[] = {
      // The camera ran 60 s behind (-60): its photos were taken 60 s later than they say.
      {"-60 s: 60 s later on the track", -60, 35.03, PhotoResult::kNotEnclosed, 0},
      {"-300 s: b reaches the second segment", -300, 35.07, PhotoResult::kTagged, 0},
      {"+60 s: 60 s earlier on the track", 60, 35.01, PhotoResult::kNotEnclosed, 0},
      {"+30 s: between two points", 30, 35.015, PhotoResult::kNotEnclosed, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    photos.SetDeviation(row.deviation);
    const MapPhoto& a = photos.photos()[0];
    ASSERT_TRUE(a.position);
    EXPECT_NEAR(a.position->at.latitude, row.a_latitude, 1e-5);
    EXPECT_EQ(*a.utc, t0 + 120 - row.deviation);
    EXPECT_DOUBLE_EQ(*a.nearest_seconds, row.a_nearest);
    EXPECT_EQ(photos.photos()[1].result, row.b);
    EXPECT_EQ(photos.photos()[2].result, PhotoResult::kNoShootingTime);
    EXPECT_FALSE(photos.photos()[2].position);
  }
  // Far enough back that a.jpg falls before the track.
  photos.SetDeviation(3600);
  EXPECT_EQ(photos.photos()[0].result, PhotoResult::kBeforeTrack);
  EXPECT_FALSE(photos.photos()[0].position);
}

TEST(MapPhotos, PlacedByHandAndCopiedToTheSelectedOthers) {
  constexpr uint32_t t0 = 1241179200;
  const MapTrack track = TwoSegments(t0);
  std::vector<PhotoRecord> records;
  for (size_t i = 0; i < 4; ++i) {
    PhotoRecord record;
    record.photo = "/p/" + std::to_string(i) + ".jpg";
    record.place = i;
    record.result = PhotoResult::kBeforeTrack;
    record.utc = t0 - 1000;
    records.push_back(record);
  }
  records[3].result = PhotoResult::kNoShootingTime;
  records[3].utc.reset();
  MapPhotos photos(records, 0, 300, track);
  photos.PlaceByHand(0, MapPosition{LatLon{48.0, 11.0}, std::nullopt});
  EXPECT_TRUE(photos.photos()[0].by_hand);
  EXPECT_EQ(photos.photos()[0].result, PhotoResult::kTagged);  // the run writes it wherever
  // A deviation moves the track's photos, not one placed by hand.
  photos.SetDeviation(-1030);  // 30 s into the track
  EXPECT_DOUBLE_EQ(photos.photos()[0].position->at.latitude, 48.0);
  EXPECT_EQ(photos.photos()[1].result, PhotoResult::kTagged);
  const MapPosition on_track = *photos.photos()[1].position;

  // Copy photo 1's place (with its altitude) to the selection: 0, 2 and the undated 3.
  photos.SetSelected({0, 1, 2, 3});
  EXPECT_EQ(photos.CopyLocation(1), 3u);
  for (const size_t i : {0u, 2u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(photos.photos()[i].by_hand);
    EXPECT_DOUBLE_EQ(photos.photos()[i].position->at.latitude, on_track.at.latitude);
    EXPECT_EQ(photos.photos()[i].position->altitude, on_track.altitude);
  }
  EXPECT_FALSE(photos.photos()[1].by_hand);
  // An undated photo is shown where it was put, but the run cannot write it.
  EXPECT_EQ(photos.photos()[3].result, PhotoResult::kNoShootingTime);
  const std::vector<GivenPosition> given = photos.GivenPositions();
  ASSERT_EQ(given.size(), 3u);
  EXPECT_EQ(given[0].place, 0u);
  EXPECT_EQ(given[2].place, 3u);
  EXPECT_DOUBLE_EQ(given[1].latitude, on_track.at.latitude);
  EXPECT_EQ(given[1].altitude, on_track.altitude);

  photos.ClearByHand(2);
  EXPECT_FALSE(photos.photos()[2].by_hand);
  EXPECT_EQ(photos.photos()[2].result, PhotoResult::kTagged);  // back on the track
  // Nothing to copy from a photo without a place.
  photos.SetDeviation(0);
  EXPECT_EQ(photos.CopyLocation(2), 0u);
}

TEST(MapPhotos, TheSelectionAndThePhotoUnderThePointer) {
  constexpr uint32_t t0 = 1241179200;
  const MapTrack track = TwoSegments(t0);
  std::vector<PhotoRecord> records(3);
  for (size_t i = 0; i < 3; ++i) {
    records[i].place = i;
    records[i].result = PhotoResult::kTagged;
    records[i].utc = t0 + 60;
  }
  MapPhotos photos(records, 0, 300, track);
  photos.Select(1, false);
  photos.Select(2, true);
  EXPECT_EQ(photos.Selected(), (std::vector<size_t>{1, 2}));
  photos.Select(2, true);  // a second click with the key held takes it out
  EXPECT_EQ(photos.Selected(), std::vector<size_t>{1});
  photos.Select(0, false);
  EXPECT_EQ(photos.Selected(), std::vector<size_t>{0});
  // All three lie on one point: the selected one is taken, nothing beyond the reach.
  MapView view;
  view.zoom = 14;
  view.width = 400;
  view.height = 300;
  view.center = ToWorld(photos.photos()[0].position->at);
  EXPECT_EQ(photos.PhotoNear(view, 203, 150, 8), 0u);
  photos.SetSelected({});
  EXPECT_EQ(photos.PhotoNear(view, 203, 150, 8), 2u);  // the one drawn last
  EXPECT_EQ(photos.PhotoNear(view, 230, 150, 8), std::nullopt);
}

}  // namespace
}  // namespace viva
