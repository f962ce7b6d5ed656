// The clock finder: a deviation d places a photo of UTC time c at c - d, so the photo is matched
// for every d in [c - last, c - first] of each covered stretch. Each such range adds one at its
// lower end and takes one away past its upper end; sorting these events and sweeping them once
// gives the number of photos placed at every deviation.
#include "run/clock_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

namespace viva {

namespace {

// Deviations over which the number of placed photos stays the same.
struct CountSegment {
  int64_t lower;
  int64_t upper;
  int count;
};

// The stretch holding `t`, or nullptr.
const CoveredStretch* StretchHolding(const std::vector<CoveredStretch>& stretches, int64_t t) {
  const auto found = std::lower_bound(
      stretches.begin(), stretches.end(), t,
      [](const CoveredStretch& stretch, int64_t time) { return stretch.last < time; });
  if (found == stretches.end() || found->first > t) return nullptr;
  return &*found;
}

// Seconds from t to the nearest of the sorted times. REQUIRES: times is not empty.
double DistanceToNearest(const std::vector<double>& times, int64_t t) {
  const double at = static_cast<double>(t);
  const auto after = std::lower_bound(times.begin(), times.end(), at);
  double best = std::numeric_limits<double>::infinity();
  if (after != times.end()) best = *after - at;
  if (after != times.begin()) best = std::min(best, at - *(after - 1));
  return best;
}

}  // namespace

PointTimes TimesOf(const std::vector<TrackPoint>& points) {
  return [&points](const std::function<bool(double)>& visit) {
    for (const TrackPoint& point : points) {
      if (!visit(point.time)) return false;
    }
    return true;
  };
}

std::vector<CoveredStretch> CoveredStretches(const std::vector<TrackPoint>& points,
                                             uint32_t max_gap_seconds) {
  return CoveredStretches(TimesOf(points), max_gap_seconds);
}

std::vector<CoveredStretch> CoveredStretches(const PointTimes& times, uint32_t max_gap_seconds) {
  const double gap = max_gap_seconds;
  // The pieces that each pair of neighbouring points of one segment covers, in the points' order:
  // the whole seconds between them (photo times have no fraction) within the gap of either.
  const auto for_each_piece = [&times, gap](auto&& take) {
    bool first = true;
    double t0 = 0;
    return times([&](double t1) {
      if (t1 == kSegmentBreak) {
        // The walks never place a photo between the last point of a segment and the next one's
        // first.
        first = true;
        return true;
      }
      const double previous = t0;
      t0 = t1;
      if (first) {
        first = false;
        return true;
      }
      if (t1 < previous) return true;
      const auto from = static_cast<int64_t>(std::ceil(previous));
      const auto to = static_cast<int64_t>(std::floor(t1));
      if (from > to) return true;
      const int64_t near_first = std::min(to, static_cast<int64_t>(std::floor(previous + gap)));
      const int64_t near_last = std::max(from, static_cast<int64_t>(std::ceil(t1 - gap)));
      if (near_first + 1 >= near_last) return take(CoveredStretch{from, to});
      return (near_first < from || take(CoveredStretch{from, near_first})) &&
             (near_last > to || take(CoveredStretch{near_last, to}));
    });
  };
  std::vector<CoveredStretch> stretches;
  const auto join = [&stretches](const CoveredStretch& piece) {
    if (!stretches.empty() && piece.first <= stretches.back().last + 1) {
      stretches.back().last = std::max(stretches.back().last, piece.last);
    } else {
      stretches.push_back(piece);
    }
  };
  // A track in time order gives its pieces in order: they are joined as they come, with no list of
  // them (a track may hold ten million points).
  int64_t previous_first = INT64_MIN;
  const bool in_order = for_each_piece([&](const CoveredStretch& piece) {
    if (piece.first < previous_first) return false;
    previous_first = piece.first;
    join(piece);
    return true;
  });
  if (in_order) return stretches;

  // Otherwise every piece, ordered by its start, then joined.
  std::vector<CoveredStretch> pieces;
  for_each_piece([&pieces](const CoveredStretch& piece) {
    pieces.push_back(piece);
    return true;
  });
  std::sort(pieces.begin(), pieces.end(),
            [](const CoveredStretch& a, const CoveredStretch& b) { return a.first < b.first; });
  stretches.clear();
  for (const CoveredStretch& piece : pieces) join(piece);
  return stretches;
}

std::string ClockText(int32_t seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  const int64_t magnitude = seconds < 0 ? -static_cast<int64_t>(seconds) : seconds;
  char text[32];
  std::snprintf(text, sizeof text, "%c%lld:%02lld:%02lld", sign,
                static_cast<long long>(magnitude / 3600),
                static_cast<long long>(magnitude / 60 % 60), static_cast<long long>(magnitude % 60));
  return text;
}

ClockFinding FindClock(const std::vector<int64_t>& photo_utc, const std::vector<TrackPoint>& points,
                       int most) {
  return FindClock(photo_utc, TimesOf(points), kDefaultMaxGapSeconds, most);
}

ClockFinding FindClock(const std::vector<int64_t>& photo_utc, const PointTimes& point_times,
                       uint32_t max_gap_seconds, int most) {
  ClockFinding finding;
  finding.photos = static_cast<int>(photo_utc.size());
  const std::vector<CoveredStretch> stretches = CoveredStretches(point_times, max_gap_seconds);
  if (photo_utc.empty() || stretches.empty() || most <= 0) return finding;

  constexpr int64_t kReach = kClockSearchSeconds;
  // An event is a deviation times two, plus one where a photo's range begins (its end is the second
  // after its upper deviation): plain integers sort fastest.
  std::vector<int64_t> events;
  events.reserve(photo_utc.size() * 2);
  for (const int64_t c : photo_utc) {
    // Stretches whose deviations [c - last, c - first] meet [-kReach, kReach].
    auto stretch = std::lower_bound(
        stretches.begin(), stretches.end(), c - kReach,
        [](const CoveredStretch& s, int64_t time) { return s.last < time; });
    for (; stretch != stretches.end() && stretch->first <= c + kReach; ++stretch) {
      const int64_t lower = std::max(c - stretch->last, -kReach);
      const int64_t upper = std::min(c - stretch->first, kReach);
      if (lower > upper) continue;
      events.push_back(lower * 2 + 1);
      events.push_back((upper + 1) * 2);
    }
  }
  std::sort(events.begin(), events.end());

  // The sweep: segments of one count over [-kReach, kReach], neighbours of different counts.
  std::vector<CountSegment> segments;
  const auto add_segment = [&segments](int64_t lower, int64_t upper, int count) {
    if (lower > upper) return;
    if (!segments.empty() && segments.back().count == count) {
      segments.back().upper = upper;
    } else {
      segments.push_back({lower, upper, count});
    }
  };
  int count = 0;
  int64_t from = -kReach;
  const auto position = [](int64_t event) { return event >= 0 ? event / 2 : -((-event + 1) / 2); };
  for (size_t i = 0; i < events.size();) {
    const int64_t at = position(events[i]);
    add_segment(from, std::min(at - 1, kReach), count);
    for (; i < events.size() && position(events[i]) == at; ++i) {
      count += (events[i] & 1) != 0 ? 1 : -1;
    }
    from = at;
  }
  add_segment(from, kReach, count);

  std::vector<ClockRange> ranges;
  for (size_t i = 0; i < segments.size(); ++i) {
    const CountSegment& segment = segments[i];
    const int left = i > 0 ? segments[i - 1].count : 0;
    const int right = i + 1 < segments.size() ? segments[i + 1].count : 0;
    if (segment.count == 0 || segment.count <= left || segment.count <= right) continue;
    ClockRange range;
    range.lower = static_cast<int32_t>(segment.lower);
    range.upper = static_cast<int32_t>(segment.upper);
    // Halved towards the lower end, also for negative sums.
    const int64_t sum = segment.lower + segment.upper;
    range.middle = static_cast<int32_t>(sum >= 0 ? sum / 2 : -((-sum + 1) / 2));
    range.enclosed = segment.count;
    ranges.push_back(range);
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const ClockRange& a, const ClockRange& b) {
    return a.enclosed > b.enclosed;
  });
  // The distances decide between ranges of equal counts; they are measured for the front runners.
  if (ranges.size() > static_cast<size_t>(most) * 4) ranges.resize(static_cast<size_t>(most) * 4);

  std::vector<double> times;
  point_times([&times](double t) {
    if (t != kSegmentBreak) times.push_back(t);
    return true;
  });
  if (!std::is_sorted(times.begin(), times.end())) std::sort(times.begin(), times.end());
  std::vector<double> distances;
  for (ClockRange& range : ranges) {
    distances.clear();
    for (const int64_t c : photo_utc) {
      const int64_t t = c - range.middle;
      if (StretchHolding(stretches, t) != nullptr) distances.push_back(DistanceToNearest(times, t));
    }
    if (distances.empty()) continue;
    const auto median = distances.begin() + static_cast<std::ptrdiff_t>((distances.size() - 1) / 2);
    std::nth_element(distances.begin(), median, distances.end());
    range.median_distance = std::llround(*median);
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const ClockRange& a, const ClockRange& b) {
    if (a.enclosed != b.enclosed) return a.enclosed > b.enclosed;
    return a.median_distance < b.median_distance;
  });
  if (ranges.size() > static_cast<size_t>(most)) ranges.resize(static_cast<size_t>(most));
  finding.ranges = std::move(ranges);
  finding.undecidable = !finding.ranges.empty() &&
                        finding.ranges.front().upper - finding.ranges.front().lower >
                            kDecisiveRangeSeconds;
  return finding;
}

int CountCovered(size_t photos, const std::function<int64_t(size_t)>& photo_utc,
                 const std::vector<CoveredStretch>& stretches, int64_t shift) {
  int covered = 0;
  for (size_t i = 0; i < photos; ++i) {
    if (StretchHolding(stretches, photo_utc(i) + shift) != nullptr) ++covered;
  }
  return covered;
}

std::optional<WholeHourHint> CheckWholeHours(const std::vector<int64_t>& photo_utc,
                                             const std::vector<TrackPoint>& points) {
  return CheckWholeHours(
      photo_utc.size(), [&photo_utc](size_t i) { return photo_utc[i]; },
      [](size_t) { return true; }, TimesOf(points), kDefaultMaxGapSeconds);
}

std::optional<WholeHourHint> CheckWholeHours(size_t photos,
                                             const std::function<int64_t(size_t)>& photo_utc,
                                             const std::function<bool(size_t)>& read_with_zone,
                                             const PointTimes& point_times,
                                             uint32_t max_gap_seconds) {
  const std::vector<CoveredStretch> stretches = CoveredStretches(point_times, max_gap_seconds);
  const int now = CountCovered(photos, photo_utc, stretches, 0);
  if (now == static_cast<int>(photos)) return std::nullopt;
  std::optional<WholeHourHint> best;
  for (const int hours : {1, -1, 2, -2, 3, -3}) {
    // A zone further east by h hours puts every photo read with it h hours earlier in UTC.
    const int64_t shift = -static_cast<int64_t>(hours) * 3600;
    const int enclosed = CountCovered(
        photos,
        [&](size_t i) { return read_with_zone(i) ? photo_utc(i) + shift : photo_utc(i); },
        stretches, 0);
    if (!best || enclosed > best->enclosed) {
      best = WholeHourHint{hours, enclosed, static_cast<int>(photos)};
    }
  }
  const int gain = best->enclosed - now;
  if (gain < 2 || gain * 10 < static_cast<int>(photos)) return std::nullopt;
  return best;
}

std::string WholeHourHintText(const WholeHourHint& hint) {
  return "with " + std::string(hint.hours > 0 ? "+" : "-") +
         std::to_string(hint.hours > 0 ? hint.hours : -hint.hours) + ":00 more, " +
         std::to_string(hint.enclosed) + " of " + std::to_string(hint.photos) +
         " photos would be enclosed: " +
         (hint.hours == 1 || hint.hours == -1 ? "daylight saving time?" : "another time zone?");
}

std::optional<WeekRolloverHint> CheckWeekRollover(size_t photos,
                                                  const std::function<int64_t(size_t)>& photo_utc,
                                                  const PointTimes& point_times,
                                                  uint32_t max_gap_seconds) {
  const std::vector<CoveredStretch> stretches = CoveredStretches(point_times, max_gap_seconds);
  const int now = CountCovered(photos, photo_utc, stretches, 0);
  if (now == static_cast<int>(photos)) return std::nullopt;
  for (const int eras : {1, 2}) {
    // The track moved later by the eras is the photos moved earlier by them.
    const int enclosed = CountCovered(photos, photo_utc, stretches, -eras * kGpsWeekEraSeconds);
    if (enclosed > now && enclosed * 2 >= static_cast<int>(photos)) {
      return WeekRolloverHint{eras, enclosed, static_cast<int>(photos)};
    }
  }
  return std::nullopt;
}

std::string WeekRolloverHintText(const WeekRolloverHint& hint) {
  const std::string weeks = std::to_string(1024 * hint.eras);
  const std::string days = std::to_string(7168 * hint.eras);
  return "the track's times lie " + weeks + " weeks (" + (hint.eras == 1 ? "19.6" : "39.3") +
         " years) before the photos: with them " + weeks + " weeks later, " +
         std::to_string(hint.enclosed) + " of " + std::to_string(hint.photos) +
         " photos would be enclosed. A GPS receiver older than a rollover of the GPS week number "
         "dates its fixes so; move the track's times " + days +
         " days later (gpsbabel -i FORMAT -f TRACK -x track,move=+" + days +
         "d -o gpx -F TRACK.gpx) and tag with that file";
}

}  // namespace viva
