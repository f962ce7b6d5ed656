/*
 * Checks tile address templates, fills them in for single tiles, works out how long a downloaded
 * tile stays fresh, and queues downloads. TileUrl and TileOrigin check nothing themselves and
 * count on a template for which TileTemplateProblem returned an empty text. A tile that TileQueue
 * knows is either queued, under way or failed: Want fills the queue, Next moves a tile to under
 * way, and Finished ends that and notes a failure. Times come from the caller, so no clock is read
 * here.
 */
#include "map/tile_source.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace viva {

namespace {

// The search resumes behind the inserted text, so a replacement that holds `what` itself cannot
// keep the loop going. `what` must not be empty, since an empty text is found at every position.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The text between "://" and the first "/" after it (the whole rest when there is none).
std::string_view HostPart(std::string_view url) {
  const size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  const std::string_view rest = url.substr(start + 3);
  return rest.substr(0, rest.find('/'));
}

}  // namespace

TileSource OpenStreetMapTiles() {
  return TileSource{"https://tile.openstreetmap.org/{z}/{x}/{y}.png",
                    "\xC2\xA9 OpenStreetMap contributors"};
}

// The checks run in order of scheme, characters, host, port and placeholders, and the first that
// fails supplies the answer. The host check needs the scheme check before it, because HostPart
// gives an empty text without "://".
std::string TileTemplateProblem(std::string_view url_template) {
  if (url_template.rfind("https://", 0) != 0 && url_template.rfind("http://", 0) != 0)
    return "a tile address begins with https:// or http://";
  for (const char c : url_template) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
        c == '`' || c == '^' || c == '|')
      return std::string("a tile address holds no '") + (u <= 0x20 ? std::string("blank") : std::string(1, c)) +
             "'";
  }
  std::string_view host = HostPart(url_template);
  // "{s}.tile.example.org" is checked as "tile.example.org". A placeholder elsewhere in the host
  // fails below, because a brace is no letter, digit, dot or dash.
  if (host.rfind("{s}.", 0) == 0) host.remove_prefix(4);
  const size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
      }))
    return "the tile address's host is no host name";
  if (colon != std::string_view::npos) {
    // from_chars stops at the first character that does not fit a number, so `end` must reach the
    // end of the text: "8080" passes, "80a" does not. A number too large for an int comes back as
    // an error.
    const std::string_view port = host.substr(colon + 1);
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number < 1 ||
        number > 65535)
      return "the tile address's port is no port number";
  }
  for (const char* needed : {"{z}", "{x}", "{y}"}) {
    if (url_template.find(needed) == std::string_view::npos)
      return std::string("a tile address holds {z}, {x} and {y}; this one lacks ") + needed;
  }
  // Every placeholder is one of the four.
  for (size_t at = url_template.find('{'); at != std::string_view::npos; at = url_template.find('{', at + 1)) {
    const std::string_view rest = url_template.substr(at);
    if (rest.rfind("{z}", 0) != 0 && rest.rfind("{x}", 0) != 0 && rest.rfind("{y}", 0) != 0 &&
        rest.rfind("{s}", 0) != 0)
      return "a tile address's placeholders are {z}, {x}, {y} and {s}";
  }
  // By now each "{" opens a whole placeholder with its own "}", so unequal counts mean a stray
  // "}": "{z}}" has one opening and two closing braces.
  if (url_template.find('}') != std::string_view::npos) {
    size_t closing = 0;
    for (const char c : url_template) closing += c == '}';
    size_t opening = 0;
    for (const char c : url_template) opening += c == '{';
    if (closing != opening) return "a tile address's placeholders are {z}, {x}, {y} and {s}";
  }
  return {};
}

std::string TileUrl(const TileSource& source, const TileKey& key) {
  std::string url = source.url_template;
  url = ReplaceAll(url, "{z}", std::to_string(key.zoom));
  url = ReplaceAll(url, "{x}", std::to_string(key.x));
  url = ReplaceAll(url, "{y}", std::to_string(key.y));
  // As Leaflet picks among the servers, so that the page and the window ask one server per tile.
  const char server[] = {static_cast<char>('a' + (key.x + key.y) % 3), '\0'};
  return ReplaceAll(url, "{s}", server);
}

std::string TileOrigin(std::string_view url_template) {
  const size_t start = url_template.find("://");
  std::string origin(url_template.substr(0, start + 3));
  // The port stays, as it is part of HostPart: "{s}.tile.example.org:8080" becomes
  // "*.tile.example.org:8080".
  origin += ReplaceAll(std::string(HostPart(url_template)), "{s}", "*");
  return origin;
}

std::string TileUserAgent(std::string_view version, std::string_view project_address) {
  return "viva/" + std::string(version) + " (+" + std::string(project_address) + ")";
}

TileFreshness TileExpiry(std::string_view cache_control, std::optional<int64_t> expires,
                         std::optional<int64_t> date, int64_t received_at) {
  TileFreshness freshness;
  std::string directives(cache_control);
  std::transform(directives.begin(), directives.end(), directives.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  std::optional<int64_t> max_age;
  size_t begin = 0;
  while (begin <= directives.size()) {
    size_t end = directives.find(',', begin);
    if (end == std::string::npos) end = directives.size();
    std::string_view directive(directives.data() + begin, end - begin);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (directive == "no-store") freshness.store = false;
    if (directive == "no-cache") max_age = 0;
    // The first well-formed max-age counts. "no-cache" beats it in either order: coming first it
    // has already set a value, coming later it overwrites the value with 0.
    if (directive.rfind("max-age=", 0) == 0 && !max_age) {
      std::string_view value = directive.substr(8);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      int64_t seconds = 0;
      const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error == std::errc() && last == value.data() + value.size() && seconds >= 0) max_age = seconds;
    }
    begin = end + 1;
  }
  // With Date 1000, Expires 4600 and receipt at 5000, the tile is fresh until 5000 + 3600 = 8600.
  // An Expires before the Date counts as 0 seconds, and max-age goes before both.
  if (max_age) {
    freshness.expires = received_at + *max_age;
  } else if (expires) {
    // Measured against the server's own clock, so that a wrong clock here does not matter.
    freshness.expires = received_at + std::max<int64_t>(0, *expires - date.value_or(received_at));
  } else {
    freshness.expires = received_at + kTileLifetimeWithoutHeaders;
  }
  return freshness;
}

void TileQueue::Want(const std::vector<TileKey>& tiles, int64_t now) {
  // The queue is rebuilt on each call, so its order follows the newest view. Downloads under way
  // are left alone, even for tiles that are no longer in view.
  queued_.clear();
  for (const TileKey& key : tiles) {
    if (under_way_.count(key)) continue;
    if (const auto failed = failed_.find(key); failed != failed_.end()) {
      // A tile that failed at 100 is passed over up to 159 and queued again from 160 on, when its
      // failure is forgotten.
      if (now - failed->second < kTileRetrySeconds) continue;
      failed_.erase(failed);
    }
    if (std::find(queued_.begin(), queued_.end(), key) == queued_.end()) queued_.push_back(key);
  }
}

// Each tile returned takes up a place until Finished is called for it, whether it loaded or not;
// without that call the queue stalls until Reset.
std::optional<TileKey> TileQueue::Next() {
  if (under_way_.size() >= kMostTileDownloads || queued_.empty()) return std::nullopt;
  const TileKey key = queued_.front();
  queued_.pop_front();
  under_way_.insert(key);
  return key;
}

void TileQueue::Finished(const TileKey& key, bool loaded, int64_t now) {
  if (under_way_.erase(key) == 0) return;  // a download of a source since reset
  if (!loaded) failed_[key] = now;
}

void TileQueue::Reset() {
  queued_.clear();
  under_way_.clear();
  failed_.clear();
}

}  // namespace viva
