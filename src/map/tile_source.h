// Where map tiles come from and how they are asked for: a URL template as tile servers publish
// them ("https://tile.openstreetmap.org/{z}/{x}/{y}.png"), the attribution their licence asks to be
// shown, and the rules of OpenStreetMap's tile usage policy for applications: an identifying
// User-Agent, tiles cached as their HTTP headers say (else for 7 days), at most two downloads at
// once, and only the tiles in view asked for (no bulk or look-ahead download).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "map/projection.h"

namespace viva {

struct TileSource {
  std::string url_template;  // with {z}, {x} and {y}; {s} for one of the servers a, b, c
  std::string attribution;   // plain text, shown on the map
};

// OpenStreetMap's standard tiles and their attribution.
TileSource OpenStreetMapTiles();

// Why `url_template` cannot be used, or an empty text when it can: an http or https address whose
// host holds only letters, digits, dots and dashes ({s} standing for its first label), with
// {z}, {x} and {y}, no placeholder but those and {s}, and none of the characters that an address
// has no place for (blanks, quotes, angle brackets, backslashes).
std::string TileTemplateProblem(std::string_view url_template);

// The address of one tile. REQUIRES: TileTemplateProblem(source.url_template) is empty.
std::string TileUrl(const TileSource& source, const TileKey& key);

// The template's scheme and host (and port), as a Content-Security-Policy source: {s} as "*"
// ("https://*.tile.example.org"). REQUIRES: TileTemplateProblem(url_template) is empty.
std::string TileOrigin(std::string_view url_template);

// The User-Agent that viva's own tile downloads send: "viva/VERSION (+ADDRESS)".
std::string TileUserAgent(std::string_view version, std::string_view project_address);

// How long a tile stays usable from the cache without asking its server again, after the
// policy's rule: as the response's headers say (Cache-Control max-age, else Expires against the
// response's Date), else 7 days. Times are seconds since 1970 (the Expires and Date values as the
// caller parsed them). `cache_control` is the header's text ("" when there was none).
constexpr int64_t kTileLifetimeWithoutHeaders = 7 * 24 * 3600;
struct TileFreshness {
  bool store = true;     // false for "no-store": the tile is shown and forgotten
  int64_t expires = 0;   // the time until which it is fresh (a tile of "no-cache": received_at)
};
TileFreshness TileExpiry(std::string_view cache_control, std::optional<int64_t> expires,
                         std::optional<int64_t> date, int64_t received_at);

// The tiles to download, in the order the view wants them: at most kMostTileDownloads at once,
// each tile once while it is wanted or under way; a tile that failed is asked again only after
// kTileRetrySeconds. Wanting a new view forgets the queued tiles that left it, so that a quick pan
// across the world downloads only where it stops. The caller wants only the tiles it does not
// hold (a tile it let go of is asked again, and comes from the disk cache while it is fresh).
constexpr size_t kMostTileDownloads = 2;
constexpr int64_t kTileRetrySeconds = 60;
class TileQueue {
 public:
  // The tiles in view, most wanted first (MapView::Tiles' order), at time `now`.
  void Want(const std::vector<TileKey>& tiles, int64_t now);
  // The next tile to download now, if fewer than kMostTileDownloads are under way; it is then
  // under way until Finished.
  std::optional<TileKey> Next();
  // A download ended: loaded, or failed at `now`.
  void Finished(const TileKey& key, bool loaded, int64_t now);
  // Forgets every tile (another source).
  void Reset();

  size_t under_way() const { return under_way_.size(); }
  bool Failed(const TileKey& key) const { return failed_.count(key) > 0; }

 private:
  std::deque<TileKey> queued_;
  std::unordered_set<TileKey, TileKeyHash> under_way_;
  std::unordered_map<TileKey, int64_t, TileKeyHash> failed_;  // when it last failed
};

}  // namespace viva
