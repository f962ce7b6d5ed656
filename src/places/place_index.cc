/*
 * Reads a place data file into memory and answers two questions about a position: the names of its
 * city, region and country, and its time zone. FromBytes checks the records' references while it
 * copies them, so that the lookups can index their lists without checking again. BuildGrids then
 * sorts cities and areas into cells of one degree, which CountryAt and NearestCity search instead
 * of the whole lists. Lookup goes from the country to the nearest city and on to its region, while
 * ZoneAt weighs TreeZone's answer against the country's own zones. Stored coordinates are whole
 * numbers of 1e-5 degrees.
 */
#include "places/place_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "platform/text_encoding.h"

namespace viva {

namespace {

constexpr char kMagic[] = "VIVAPLC1";
// The magic takes bytes 0 to 7 and the section count bytes 8 to 11; the section table begins at
// byte 16.
constexpr size_t kHeaderSize = 16;
// An entry is a tag of 4 characters, then the section's offset and its size in 4 bytes each.
constexpr size_t kSectionEntrySize = 12;
constexpr uint32_t kMaxSections = 64;
// Stands for "no country" or "no region" in 16-bit fields. FromBytes keeps both lists shorter than
// this, so that no real index can equal it.
constexpr uint16_t kNone = 0xFFFF;
constexpr double kKmPerDegree = 111.195;  // a degree of latitude on a sphere of 6371 km
constexpr int kRows = 180;
constexpr int kColumns = 360;

// tz-lookup's tree: 48 x 24 cells of two characters at the top, then nodes of four children of two
// characters each; a pair of characters a, b stands for 56 * a + b - 1995, which is a leaf (an
// index into its zone list) from kTreeValues - zone count on, else the offset of a child node.
constexpr size_t kTreeTop = 2304;
// This is 56 * 56, one value for each pair of characters from '#' (35) to 'Z' (90): "##" gives 0
// and "ZZ" gives 3135.
constexpr int kTreeValues = 3136;

// The bytes are joined one at a time, lowest first, so the result depends neither on the machine's
// byte order nor on the alignment of `p`.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  // The top byte is cast before its shift, because as an int a byte of 128 or more would be
  // shifted into the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// The sections of a place data file, each checked to lie inside it.
class Sections {
 public:
  // The bytes and the name are kept as references, so both must outlive this object.
  Sections(const std::vector<uint8_t>& bytes, const std::string& name) : bytes_(bytes), name_(name) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 8) != 0) {
      Fail(0, "is no place data file of this viva (it does not begin \"VIVAPLC1\")");
    }
    const uint32_t count = U32(&bytes[8]);
    if (count > kMaxSections || kHeaderSize + count * kSectionEntrySize > bytes.size()) {
      Fail(8, "has a section table that does not fit the file");
    }
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = kHeaderSize + i * kSectionEntrySize;
      const uint32_t offset = U32(&bytes[at + 4]);
      const uint32_t size = U32(&bytes[at + 8]);
      // The size is compared with what is left behind the offset, because offset + size could wrap
      // round in 32 bits and pass.
      if (offset > bytes.size() || size > bytes.size() - offset) {
        Fail(at, "has a section that runs past the end of the file");
      }
      entries_.push_back({std::string(reinterpret_cast<const char*>(&bytes[at]), 4), offset, size});
    }
  }

  // The section `tag`, whose size must be a multiple of `record`: its offset and record count.
  std::pair<size_t, size_t> Get(const char* tag, size_t record) const {
    // If a tag is listed twice, the first entry counts.
    for (const Entry& entry : entries_) {
      if (entry.tag != tag) continue;
      if (entry.size % record != 0) {
        Fail(entry.offset, std::string("has a section ") + tag + " whose size is no multiple of " +
                               std::to_string(record));
      }
      return {entry.offset, entry.size / record};
    }
    Fail(kHeaderSize, std::string("has no section ") + tag);
  }

  [[noreturn]] void Fail(size_t offset, const std::string& what) const {
    throw ConvertError(name_ + " " + what + " (byte " + std::to_string(offset) + ")");
  }

 private:
  struct Entry {
    std::string tag;
    uint32_t offset;
    uint32_t size;
  };
  const std::vector<uint8_t>& bytes_;
  const std::string& name_;
  std::vector<Entry> entries_;
};

// The longitude difference b - a the short way round, in (-180, 180].
double LongitudeDifference(double a, double b) {
  // From 179 to -179 the plain difference is -358, and adding 360 gives 2. One correction is
  // enough because both longitudes lie within -180 to 180.
  double d = b - a;
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

int Row(double latitude) {
  // Row r spans the latitudes r - 90 to r - 89, so 35.7 falls in row 125. The clamp puts 90 itself
  // into the last row and takes in the latitudes beyond a pole that NearestCity may ask for.
  return std::clamp(static_cast<int>(std::floor(latitude)) + 90, 0, kRows - 1);
}
int Column(double longitude) {
  const int column = static_cast<int>(std::floor(longitude)) + 180;
  // The remainder of a negative number is negative in C++, hence the second step. Longitude 180
  // comes out as column 0, the same as -180.
  return ((column % kColumns) + kColumns) % kColumns;
}

// The same for a value in 1e-5 degrees, exactly: 1e-5 times -18000000 is not quite -180.
int64_t FloorDegrees(int32_t e5) { return e5 >= 0 ? e5 / 100000 : -((-static_cast<int64_t>(e5) + 99999) / 100000); }
// FloorDegrees rounds down where integer division alone would round towards zero: a latitude of -1
// (just south of the equator) gives -1 and so row 89, not 90.
int RowE5(int32_t lat) { return std::clamp(static_cast<int>(FloorDegrees(lat)) + 90, 0, kRows - 1); }
int ColumnE5(int32_t lon) {
  const int column = static_cast<int>(FloorDegrees(lon)) + 180;
  return ((column % kColumns) + kColumns) % kColumns;
}

bool ValidPosition(double latitude, double longitude) {
  // A NaN fails too, since its comparisons are false; it must not reach the casts to int in Row
  // and Column.
  return latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180;
}

}  // namespace

std::optional<PlaceLanguage> PlaceLanguageNamed(std::string_view code) {
  std::string lower(code);
  for (char& c : lower) {
    // Only ASCII letters are lowered and the whole code must match: "EN" is English, "en-US" is no
    // known language.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "en") return PlaceLanguage::kEnglish;
  if (lower == "ja") return PlaceLanguage::kJapanese;
  return std::nullopt;
}

PlaceIndex PlaceIndex::Load(const std::filesystem::path& file) {
  const std::unique_ptr<Stream> stream = OpenForRead(file);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
  if (stream->Read(bytes.data(), bytes.size()) != bytes.size()) {
    throw ReadError("cannot read the place data " + PathText(file) + " whole");
  }
  return FromBytes(std::move(bytes), PathText(file));
}

// Sections are read so that each list exists before the records that refer to it: texts, zones,
// countries, regions, cities, then points, rings and areas. A failed check throws, so a
// half-filled index is never returned.
PlaceIndex PlaceIndex::FromBytes(std::vector<uint8_t> bytes, const std::string& name) {
  PlaceIndex index;
  index.name_ = name;
  const Sections sections(bytes, name);
  const uint8_t* base = bytes.data();

  const auto [text_at, text_size] = sections.Get("TEXT", 1);
  // The first NUL makes offset 0 the empty text, which Name takes as "no Japanese name". The last
  // NUL gives every accepted offset an end to its text.
  if (text_size == 0 || bytes[text_at] != 0 || bytes[text_at + text_size - 1] != 0) {
    sections.Fail(text_at, "has a text section that does not begin and end with a NUL");
  }
  index.text_.assign(base + text_at, base + text_at + text_size);
  const auto text = [&](size_t at) {
    const uint32_t offset = U32(base + at);
    if (offset >= text_size) sections.Fail(at, "refers to a text past its text section");
    return offset;
  };

  const auto [zone_at, zone_count] = sections.Get("ZONE", 4);
  for (size_t i = 0; i < zone_count; ++i) index.zones_.push_back(text(zone_at + 4 * i));
  const auto zone = [&](size_t at) {
    const uint16_t z = U16(base + at);
    if (z >= zone_count) sections.Fail(at, "refers to a zone that it does not list");
    return z;
  };
  const auto [czone_at, czone_count] = sections.Get("CZON", 12);
  for (size_t i = 0; i < czone_count; ++i) {
    const size_t at = czone_at + 12 * i;
    index.country_zones_.push_back({zone(at), I32(base + at + 4), I32(base + at + 8)});
  }

  const auto [country_at, country_count] = sections.Get("CTRY", 16);
  if (country_count >= kNone) sections.Fail(country_at, "lists too many countries");
  for (size_t i = 0; i < country_count; ++i) {
    const size_t at = country_at + 16 * i;
    Country country;
    country.code[0] = static_cast<char>(base[at]);
    country.code[1] = static_cast<char>(base[at + 1]);
    if (country.code[0] < 'A' || country.code[0] > 'Z' || country.code[1] < 'A' || country.code[1] > 'Z') {
      sections.Fail(at, "has a country code that is not two capital letters");
    }
    country.zone_count = U16(base + at + 2);
    country.name_en = text(at + 4);
    country.name_ja = text(at + 8);
    country.first_zone = U32(base + at + 12);
    // The first comparison keeps the subtraction in the second from wrapping below zero. The ring
    // and area checks further down follow the same pattern.
    if (country.first_zone > czone_count || country.zone_count > czone_count - country.first_zone) {
      sections.Fail(at + 12, "refers to country zones past their list");
    }
    index.countries_.push_back(country);
  }
  const auto country_or_none = [&](size_t at) {
    const uint16_t c = U16(base + at);
    if (c != kNone && c >= country_count) sections.Fail(at, "refers to a country that it does not list");
    return c;
  };

  const auto [region_at, region_count] = sections.Get("REGN", 12);
  if (region_count >= kNone) sections.Fail(region_at, "lists too many regions");
  for (size_t i = 0; i < region_count; ++i) {
    const size_t at = region_at + 12 * i;
    index.regions_.push_back({text(at), text(at + 4)});
    // Only checked, not kept: a region's country plays no part in the lookups.
    country_or_none(at + 8);
  }

  const auto [city_at, city_count] = sections.Get("CITY", 20);
  index.cities_.reserve(city_count);
  for (size_t i = 0; i < city_count; ++i) {
    const size_t at = city_at + 20 * i;
    City city;
    city.lat = I32(base + at);
    city.lon = I32(base + at + 4);
    if (city.lat < -9000000 || city.lat > 9000000 || city.lon < -18000000 || city.lon > 18000000) {
      sections.Fail(at, "has a place outside -90 to 90, -180 to 180 degrees");
    }
    city.name_en = text(at + 8);
    city.name_ja = text(at + 12);
    city.region = U16(base + at + 16);
    if (city.region != kNone && city.region >= region_count) {
      sections.Fail(at + 16, "refers to a region that it does not list");
    }
    city.country = country_or_none(at + 18);
    if (city.country == kNone) sections.Fail(at + 18, "has a place of no country");
    // Worked out once per city here, because NearestCity needs it for each city it measures.
    city.cos_lat = static_cast<float>(std::cos(city.lat * 1e-5 * std::numbers::pi / 180));
    index.cities_.push_back(city);
  }

  const auto [point_at, point_count] = sections.Get("PNTS", 8);
  index.points_.reserve(point_count);
  for (size_t i = 0; i < point_count; ++i) {
    const size_t at = point_at + 8 * i;
    index.points_.push_back({I32(base + at), I32(base + at + 4)});
  }
  const auto [ring_at, ring_count] = sections.Get("RING", 8);
  for (size_t i = 0; i < ring_count; ++i) {
    const size_t at = ring_at + 8 * i;
    const Ring ring{U32(base + at), U32(base + at + 4)};
    // Contains relies on this: it starts from the ring's last point, at count - 1, which an empty
    // ring would not have.
    if (ring.count < 3 || ring.first > point_count || ring.count > point_count - ring.first) {
      sections.Fail(at, "has a ring of fewer than 3 points or past the points' section");
    }
    index.rings_.push_back(ring);
  }
  const auto [area_at, area_count] = sections.Get("AREA", 8);
  for (size_t i = 0; i < area_count; ++i) {
    const size_t at = area_at + 8 * i;
    Area area;
    area.country = country_or_none(at);
    area.rings = U16(base + at + 2);
    area.first_ring = U32(base + at + 4);
    if (area.rings == 0 || area.first_ring > ring_count || area.rings > ring_count - area.first_ring) {
      sections.Fail(at, "has an area without rings or with rings past the rings' section");
    }
    // The bounds come from the area's first ring alone, and Contains turns away whatever lies
    // outside them, so a further ring can only matter within the first ring's bounds.
    const Ring& outer = index.rings_[area.first_ring];
    // Starting from the opposite extremes lets the first point set all four bounds.
    area.south = area.west = std::numeric_limits<int32_t>::max();
    area.north = area.east = std::numeric_limits<int32_t>::min();
    for (uint32_t p = outer.first; p < outer.first + outer.count; ++p) {
      const Point& point = index.points_[p];
      area.south = std::min(area.south, point.lat);
      area.north = std::max(area.north, point.lat);
      area.west = std::min(area.west, point.lon);
      area.east = std::max(area.east, point.lon);
    }
    // BuildGrids counts on these limits: an area further west than -180 degrees would give it a
    // negative column.
    if (area.south < -9000000 || area.north > 9000000 || area.west < -18000000 || area.east > 18000000) {
      sections.Fail(at, "has an area outside -90 to 90, -180 to 180 degrees");
    }
    index.areas_.push_back(area);
  }

  const auto [tree_zone_at, tree_zone_count] = sections.Get("TZIX", 2);
  if (tree_zone_count == 0 || tree_zone_count >= kTreeValues) {
    sections.Fail(tree_zone_at, "has a zone tree whose zone list is empty or too long");
  }
  for (size_t i = 0; i < tree_zone_count; ++i) index.tree_zones_.push_back(zone(tree_zone_at + 2 * i));
  const auto [tree_at, tree_size] = sections.Get("TZTR", 1);
  index.tree_.assign(base + tree_at, base + tree_at + tree_size);
  // Every node that the walk can reach must lie in the tree: each top cell's subtree, walked once
  // per node (a child lies behind its parent, so the walk ends).
  {
    // Values from here on are leaves. With 400 zones in the list that is 3136 - 400 = 2736, so the
    // value 2800 stands for entry 64.
    const size_t leaves_from = kTreeValues - tree_zone_count;
    const auto value = [&](size_t at) -> int {
      if (at + 1 >= tree_size) sections.Fail(tree_at + at, "has a zone tree node past its end");
      const int a = index.tree_[at], b = index.tree_[at + 1];
      if (a < 35 || a > 90 || b < 35 || b > 90) sections.Fail(tree_at + at, "has a zone tree value outside '#' to 'Z'");
      return 56 * a + b - 1995;
    };
    std::vector<bool> seen;
    // The value v in a top cell leads to node v, just as TreeZone gets there from -1 by adding v +
    // 1.
    std::vector<int64_t> pending;  // node numbers V to check
    for (size_t cell = 0; cell < kTreeTop; cell += 2) {
      const int v = value(cell);
      if (static_cast<size_t>(v) < leaves_from) pending.push_back(v);
    }
    while (!pending.empty()) {
      const int64_t node = pending.back();
      pending.pop_back();
      if (static_cast<size_t>(node) >= seen.size()) seen.resize(static_cast<size_t>(node) + 1, false);
      // Several parents may lead to the same node; the mark keeps shared subtrees from being
      // walked again and again.
      if (seen[static_cast<size_t>(node)]) continue;
      seen[static_cast<size_t>(node)] = true;
      for (int child = 0; child < 4; ++child) {
        // Node n takes 8 bytes from kTreeTop + 8 * n on, and a child value v in it leads to node n
        // + v + 1. TreeZone must step in the same way, or this check would not cover its path.
        const int v = value(static_cast<size_t>(8 * node + 2 * child) + kTreeTop);
        if (static_cast<size_t>(v) < leaves_from) pending.push_back(node + v + 1);
      }
    }
  }
  // This comes last because it sorts the finished lists of cities and areas, whose coordinates
  // have been checked by now.
  index.BuildGrids();
  return index;
}

void PlaceIndex::BuildGrids() {
  const size_t cells = static_cast<size_t>(kRows) * kColumns;
  const auto cell_of = [](const City& city) {
    return static_cast<size_t>(RowE5(city.lat)) * kColumns + static_cast<size_t>(ColumnE5(city.lon));
  };
  // A counting sort: the cities of cell c end up in cell_cities_ from start[c] up to, but not
  // including, start[c + 1]. Counts of 2, 0 and 3 give the starts 0, 2, 2 and 5. Counting one
  // place further on lets the running sum yield the starts directly.
  cell_cities_start_.assign(cells + 1, 0);
  for (const City& city : cities_) ++cell_cities_start_[cell_of(city) + 1];
  for (size_t c = 0; c < cells; ++c) cell_cities_start_[c + 1] += cell_cities_start_[c];
  cell_cities_.resize(cities_.size());
  // A copy serves as the write positions, since the starts themselves must stay as they are for
  // the lookups.
  std::vector<uint32_t> fill(cell_cities_start_.begin(), cell_cities_start_.end() - 1);
  for (size_t i = 0; i < cities_.size(); ++i) {
    cell_cities_[fill[cell_of(cities_[i])]++] = static_cast<uint32_t>(i);
  }

  // Each area in every cell its bounds touch, in the areas' order (smallest first).
  std::vector<std::vector<uint32_t>> per_cell(cells);
  for (size_t a = 0; a < areas_.size(); ++a) {
    const Area& area = areas_[a];
    const int row_end = RowE5(area.north);
    // An east edge at exactly 180 degrees would give column 360, so it is held to the last column,
    // 359.
    const int column_end = std::min(static_cast<int>(FloorDegrees(area.east)) + 180, kColumns - 1);
    for (int row = RowE5(area.south); row <= row_end; ++row) {
      for (int column = static_cast<int>(FloorDegrees(area.west)) + 180; column <= column_end; ++column) {
        per_cell[static_cast<size_t>(row) * kColumns + static_cast<size_t>(column)].push_back(static_cast<uint32_t>(a));
      }
    }
  }
  cell_areas_start_.assign(cells + 1, 0);
  for (size_t c = 0; c < cells; ++c) cell_areas_start_[c + 1] = cell_areas_start_[c] + static_cast<uint32_t>(per_cell[c].size());
  cell_areas_.reserve(cell_areas_start_.back());
  for (const std::vector<uint32_t>& list : per_cell) cell_areas_.insert(cell_areas_.end(), list.begin(), list.end());
}

bool PlaceIndex::Contains(const Area& area, double lat_e5, double lon_e5) const {
  // The cheap test against the bounds spares most rings' points from being read when a cell lists
  // areas that merely come near the position.
  if (lat_e5 < area.south || lat_e5 > area.north || lon_e5 < area.west || lon_e5 > area.east) return false;
  // Even-odd over every ring: holes take the point out again.
  bool inside = false;
  for (uint32_t r = area.first_ring; r < area.first_ring + area.rings; ++r) {
    const Ring& ring = rings_[r];
    const Point* p = &points_[ring.first];
    // `j` trails `i` by one point and starts at the last, so the edge that closes the ring is
    // counted too.
    for (uint32_t i = 0, j = ring.count - 1; i < ring.count; j = i++) {
      const double yi = p[i].lat, yj = p[j].lat;
      // An edge counts when exactly one of its ends lies above the position. A corner shared by
      // two edges is thus not counted twice, and a level edge is skipped, which also keeps yj - yi
      // from being zero below.
      if ((yi > lat_e5) != (yj > lat_e5)) {
        // The longitude at which the edge crosses the position's latitude. An edge from latitude
        // 0, longitude 0 to latitude 200, longitude 100 crosses latitude 50 at 25, so a position
        // at longitude 10 is west of it and flips `inside`.
        const double x = p[i].lon + (lat_e5 - yi) * (static_cast<double>(p[j].lon) - p[i].lon) / (yj - yi);
        if (lon_e5 < x) inside = !inside;
      }
    }
  }
  return inside;
}

// The position must be valid, which Lookup and ZoneAt check first. The area with the lowest index
// that holds it wins; `in_area` tells an area of no country from no area at all.
PlaceIndex::Where PlaceIndex::CountryAt(double latitude, double longitude) const {
  Where where;
  const double lat_e5 = latitude * 1e5;
  // A point on the 180th meridian is looked for on both of its sides: as 180 at the east end of
  // the last column, and as -180 at the west end of the first.
  struct Side {
    double lon;
    int column;
  };
  // A column of -1 marks the second side as unused, which it is except on the 180th meridian.
  Side sides[2] = {{longitude, Column(longitude)}, {0, -1}};
  if (std::abs(longitude) == 180) sides[0] = {180, kColumns - 1}, sides[1] = {-180, 0};
  uint32_t best = std::numeric_limits<uint32_t>::max();
  for (const Side& side : sides) {
    if (side.column < 0) continue;
    const size_t cell = static_cast<size_t>(Row(latitude)) * kColumns + static_cast<size_t>(side.column);
    for (uint32_t i = cell_areas_start_[cell]; i < cell_areas_start_[cell + 1]; ++i) {
      const uint32_t a = cell_areas_[i];
      if (a >= best) break;  // the cell lists areas smallest first
      if (Contains(areas_[a], lat_e5, side.lon * 1e5)) {
        best = a;
        break;
      }
    }
  }
  if (best != std::numeric_limits<uint32_t>::max()) {
    where.in_area = true;
    where.country = areas_[best].country;
  }
  return where;
}

// Returns the index of the nearest city within reach, or -1 when there is none. kNone as `country`
// admits cities of every country.
int64_t PlaceIndex::NearestCity(double latitude, double longitude, uint16_t country,
                                double reach_km) const {
  const double reach_degrees = reach_km / kKmPerDegree;
  const int first_row = Row(latitude - reach_degrees);
  const int last_row = Row(latitude + reach_degrees);
  const float cos_here = static_cast<float>(std::cos(latitude * std::numbers::pi / 180));
  // Distances are compared as squares, which saves a root per city. Starting from the reach itself
  // makes it the limit, and a city at exactly that distance still counts.
  double best_squared = reach_km * reach_km;
  int64_t best = -1;
  for (int row = first_row; row <= last_row; ++row) {
    // The row's latitude farthest from the equator sets how many columns the reach spans.
    const double far = std::max(std::abs(row - 90.0), std::abs(row - 89.0));
    // In a row that touches a pole the cosine is set to 0, and the whole row is searched, since a
    // short way there can cross any number of meridians.
    const double cos_far = far >= 89.999 ? 0 : std::cos(far * std::numbers::pi / 180);
    int first_column = 0, columns = kColumns;
    if (cos_far > 1e-9) {
      const double half = reach_degrees / cos_far;
      // Example: 50 km is 0.45 degrees, and in row 125 (35 to 36 degrees north) that becomes 0.45
      // / 0.809 = 0.556 degrees of longitude. Around 139.7 this spans 139.14 to 140.26, which is
      // columns 319 and 320.
      if (half < 179) {
        first_column = static_cast<int>(std::floor(longitude - half)) + 180;
        columns = std::min(kColumns, static_cast<int>(std::floor(longitude + half)) + 180 - first_column + 1);
      }
    }
    for (int k = 0; k < columns; ++k) {
      // The window may run over the 180th meridian: a first column of -1 wraps to 359.
      const size_t cell = static_cast<size_t>(row) * kColumns +
                          static_cast<size_t>(((first_column + k) % kColumns + kColumns) % kColumns);
      for (uint32_t i = cell_cities_start_[cell]; i < cell_cities_start_[cell + 1]; ++i) {
        const City& city = cities_[cell_cities_[i]];
        if (country != kNone && city.country != country) continue;
        const double dy = (city.lat * 1e-5 - latitude) * kKmPerDegree;
        // Degrees of longitude shrink with the cosine of the latitude; the mean of both ends'
        // cosines is used, which is close enough over short distances and needs no trigonometry
        // per city.
        const double dx = LongitudeDifference(longitude, city.lon * 1e-5) * kKmPerDegree *
                          0.5 * (cos_here + city.cos_lat);
        const double squared = dx * dx + dy * dy;
        if (squared <= best_squared) {
          // Equal distances: the place listed first, whichever cell is searched first.
          if (squared == best_squared && best >= 0 && cell_cities_[i] > best) continue;
          best_squared = squared;
          best = cell_cities_[i];
        }
      }
    }
  }
  return best;
}

std::string PlaceIndex::Name(uint32_t en, uint32_t ja, PlaceLanguage language) const {
  // Offset 0 is the empty text, so a place without a Japanese name falls back to its English one.
  if (language == PlaceLanguage::kJapanese && ja != 0) return Text(ja);
  return Text(en);
}

PlaceNames PlaceIndex::Lookup(double latitude, double longitude, PlaceLanguage language) const {
  PlaceNames names;
  if (!ValidPosition(latitude, longitude)) return names;
  const Where where = CountryAt(latitude, longitude);
  if (!where.in_area) return names;  // at sea, beyond every country's waters
  uint16_t country = where.country;
  // Within a country's area only that country's cities are searched, so a nearer town across the
  // border is not named. In an area of no country the search is open to all, and the city found
  // supplies the country.
  const int64_t city = NearestCity(latitude, longitude, country, kCityReachKm);
  int64_t region_city = city;
  if (city >= 0) {
    names.city = Name(cities_[city].name_en, cities_[city].name_ja, language);
    country = cities_[city].country;
  } else if (country != kNone) {
    // With no city near enough to be named, one further away in the same country still tells the
    // region; `city` stays empty in that case.
    region_city = NearestCity(latitude, longitude, country, kRegionReachKm);
  }
  if (region_city >= 0 && cities_[region_city].region != kNone) {
    const Region& region = regions_[cities_[region_city].region];
    names.state = Name(region.name_en, region.name_ja, language);
  }
  if (country != kNone) {
    const Country& c = countries_[country];
    names.country = Name(c.name_en, c.name_ja, language);
    names.country_code = c.code;
  }
  return names;
}

std::string PlaceIndex::TreeZone(double latitude, double longitude) const {
  if (latitude >= 90) return "Etc/GMT";
  // tz-lookup's own arithmetic, so that every position gets its answer: the divisors are a little
  // above 360 and 180, so that 180 degrees east and 90 south fall in the last cells.
  double s = 48 * (180 + longitude) / 360.00000000000006;
  double u = 24 * (90 - latitude) / 180.00000000000003;
  // For 35.7 north, 139.7 east, s is 42.63 and u is 7.24, so the top cell is column 42 of row 7.
  // Its two characters begin at 96 * 7 + 2 * 42 = 756, a row being 48 cells of 2 characters.
  int z = static_cast<int>(s);
  int d = static_cast<int>(u);
  const auto value = [this](size_t at) { return 56 * tree_[at] + tree_[at + 1] - 1995; };
  int v = value(static_cast<size_t>(96 * d + 2 * z));
  const int leaves_from = kTreeValues - static_cast<int>(tree_zones_.size());
  int64_t node = -1;
  while (v < leaves_from) {  // every node on the way was checked when the file was read
    // Starting from -1 makes the first node equal to the top cell's value; after that each step
    // moves on from the current node.
    node += v + 1;
    // The fraction within the cell is doubled to choose one of its four quarters: 7.24 gives 0.48,
    // the northern half, and 42.63 gives 1.25, the eastern half. That is the child at 4 * 0 + 2 *
    // 1 = 2.
    u = std::fmod(2 * (u - d), 2.0);
    d = static_cast<int>(u);
    s = std::fmod(2 * (s - z), 2.0);
    z = static_cast<int>(s);
    v = value(static_cast<size_t>(8 * node + 4 * d + 2 * z) + kTreeTop);
  }
  return Text(zones_[tree_zones_[static_cast<size_t>(v - leaves_from)]]);
}

std::string PlaceIndex::ZoneAt(double latitude, double longitude) const {
  if (!ValidPosition(latitude, longitude)) return {};
  const Where where = CountryAt(latitude, longitude);
  const std::string tree = TreeZone(latitude, longitude);
  // Without a country, or with one that lists no zones of its own, there is nothing to weigh the
  // tree's answer against.
  if (where.country == kNone || countries_[where.country].zone_count == 0) return tree;
  const Country& country = countries_[where.country];
  double nearest = std::numeric_limits<double>::infinity();
  uint16_t zone = 0;
  for (uint32_t i = country.first_zone; i < country.first_zone + country.zone_count; ++i) {
    const CountryZone& own = country_zones_[i];
    // The tree's zone stands if the country lists it. Otherwise, as may happen near a border, the
    // loop settles on the country's zone whose listed position is nearest. A single zone needs no
    // comparison, since it is the result either way.
    if (country.zone_count > 1 && tree == Text(zones_[own.zone])) return tree;
    const double dy = own.lat * 1e-5 - latitude;
    // Plain degrees will do here, as only the order of the distances matters; the cosine puts
    // longitude on the same scale as latitude.
    const double dx = LongitudeDifference(longitude, own.lon * 1e-5) * std::cos(latitude * std::numbers::pi / 180);
    if (dx * dx + dy * dy < nearest) {
      nearest = dx * dx + dy * dy;
      zone = own.zone;
    }
  }
  return Text(zones_[zone]);
}

std::filesystem::path PlaceDataFile() {
  const std::filesystem::path folder = ProgramFolder();
  if (folder.empty()) return {};
  // A file beside the program goes before one in the shared folder next to the program's own. An
  // empty path tells the caller that neither exists.
  for (const std::filesystem::path& candidate :
       {folder / "places.dat", folder / ".." / "share" / "viva" / "places.dat"}) {
    if (IsRegularFile(candidate)) return candidate;
  }
  return {};
}

}  // namespace viva
