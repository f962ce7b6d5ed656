// The camera clock's deviation, found from the photos and the track alone: every deviation within
// ±14 hours, to the second, is judged by how many photos it would place on the track. Pure
// computation over the photos' times and the track's covered stretches; nothing is read or shown.
//
// Also the whole-hour check of a run: whether the zone shifted by one to three hours would place
// clearly more photos (a camera left on winter time, a zone forgotten after a trip); and the
// week-rollover check: whether the track lies 1024 weeks before the photos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "track/track_log.h"

namespace viva {

// Whole UTC seconds [first, last], both included, at which a photo is matched: between two
// consecutive track points of one segment and within the run's gap (--max-gap, 300 seconds unless
// set) of one of them, as TrackWalk and SegmentWalk match it.
struct CoveredStretch {
  int64_t first = 0;
  int64_t last = 0;
};

// A line of track points known by their times alone: calls visit with each point's time (UTC
// seconds, with the fraction that a track file gives), in the line's order, until visit returns
// false; returns false when it was stopped so. A check walks a track held in another form this way
// without a copy of it. A visit of kSegmentBreak between two points says that a new segment
// begins: no photo is matched across it.
using PointTimes = std::function<bool(const std::function<bool(double)>& visit)>;
constexpr double kSegmentBreak = -std::numeric_limits<double>::infinity();
// The times of `points`, in their order, as one segment. REQUIRES: `points` outlives what this
// returns.
PointTimes TimesOf(const std::vector<TrackPoint>& points);

// The gap of a run that does not set one (--max-gap, Session::MaxGapSeconds).
constexpr uint32_t kDefaultMaxGapSeconds = 300;

// The covered stretches of a track, in time order, disjoint and not touching (stretches that meet
// or overlap are joined), a photo being matched within max_gap_seconds of one of its two points.
// Pairs of points out of time order, and pairs across a segment break, cover nothing.
std::vector<CoveredStretch> CoveredStretches(const std::vector<TrackPoint>& points,
                                             uint32_t max_gap_seconds = kDefaultMaxGapSeconds);
std::vector<CoveredStretch> CoveredStretches(const PointTimes& times, uint32_t max_gap_seconds);

// The deviations are searched within ±kClockSearchSeconds.
constexpr int32_t kClockSearchSeconds = 14 * 3600;
// A best range wider than this cannot tell the deviation: the track covers the photos at too many.
constexpr int32_t kDecisiveRangeSeconds = 600;

// One range of deviations (seconds the camera clock ran ahead; negative: behind) over which the
// same photos are placed, more than at the deviations on either side of it.
struct ClockRange {
  int32_t lower = 0;
  int32_t upper = 0;
  int32_t middle = 0;     // (lower + upper) / 2, rounded towards lower
  int enclosed = 0;       // photos placed at any deviation of the range
  // Seconds from those photos to their nearest track point, at middle: the median, rounded.
  int64_t median_distance = 0;
};

struct ClockFinding {
  std::vector<ClockRange> ranges;  // best first: most photos, then the smaller median distance
  int photos = 0;                  // photos judged
  // The best range is wider than kDecisiveRangeSeconds: the track cannot decide the deviation.
  bool undecidable = false;
};

// Judges the deviations for photos whose UTC times under the run's zone, before any deviation, are
// `photo_utc` (a deviation d places a photo at photo_utc - d), a photo being placed as a run with
// max_gap_seconds places it. Returns at most `most` ranges; none when no deviation places any
// photo (or there are no photos or points). Costs a sort of the (photo, stretch) pairs within ±14
// hours of each other and one sweep over them.
ClockFinding FindClock(const std::vector<int64_t>& photo_utc, const PointTimes& point_times,
                       uint32_t max_gap_seconds, int most = 5);
// The same for one segment of points with the default gap.
ClockFinding FindClock(const std::vector<int64_t>& photo_utc, const std::vector<TrackPoint>& points,
                       int most = 5);

// "+H:MM:SS" / "-H:MM:SS", the form of --clock.
std::string ClockText(int32_t seconds);

// The number of `photos` photos matched when each is placed at its UTC seconds, photo_utc(i) for
// the i-th, plus shift.
// REQUIRES: `stretches` as CoveredStretches gives them.
int CountCovered(size_t photos, const std::function<int64_t(size_t)>& photo_utc,
                 const std::vector<CoveredStretch>& stretches, int64_t shift);

// The outcome of the whole-hour check.
struct WholeHourHint {
  int hours = 0;     // the zone shifted by this many hours (+: further east)
  int enclosed = 0;  // photos matched with that zone
  int photos = 0;    // photos judged
};

// After a run in which some of the photos at `photo_utc` were not matched: the zone shift of ±1 to
// ±3 hours that matches the most photos, when it matches clearly more than the run's zone (at least
// 2 more, and at least a tenth of the photos more). Ties go to the smaller shift, then to +. One
// segment of points, the default gap, every photo read with the zone.
std::optional<WholeHourHint> CheckWholeHours(const std::vector<int64_t>& photo_utc,
                                             const std::vector<TrackPoint>& points);
// The same for `photos` photos, the UTC seconds of the i-th being photo_utc(i), matched within
// max_gap_seconds: a run judges its own records of the photos without a copy of their times.
// Only the photos for which read_with_zone(i) holds move with the zone; a photo read with its own
// recorded offset keeps its time, as it would in a run with the shifted zone.
std::optional<WholeHourHint> CheckWholeHours(size_t photos,
                                             const std::function<int64_t(size_t)>& photo_utc,
                                             const std::function<bool(size_t)>& read_with_zone,
                                             const PointTimes& point_times,
                                             uint32_t max_gap_seconds);

// "with +1:00 more, 118 of 120 photos would be enclosed: daylight saving time?" (one hour), or
// "...: another time zone?" (two or three).
std::string WholeHourHintText(const WholeHourHint& hint);

// GPS counts weeks in ten bits, from 1980-01-06 on: a receiver whose firmware knows no later era
// than the one it was made in dates its fixes 1024 weeks (7168 days, about 19.6 years) early once
// the count has rolled over (1999-08-22, 2019-04-07), and 2048 weeks early after two rollovers.
constexpr int64_t kGpsWeekEraSeconds = int64_t{1024} * 7 * 86400;

// The outcome of the week-rollover check.
struct WeekRolloverHint {
  int eras = 0;      // the track lies this many times 1024 weeks before the photos (1 or 2)
  int enclosed = 0;  // photos matched with the track's times moved that much later
  int photos = 0;    // photos judged
};

// After a run in which some of the photos were not matched (within max_gap_seconds of a point):
// whether the track's times moved 1024 (or 2048) weeks later would match more of them than the run
// did, and at least half of them. A track does not cover photos 19.6 years away by chance: the
// receiver dated its fixes so. Never moves any time itself.
std::optional<WeekRolloverHint> CheckWeekRollover(size_t photos,
                                                  const std::function<int64_t(size_t)>& photo_utc,
                                                  const PointTimes& point_times,
                                                  uint32_t max_gap_seconds);

// "the track's times lie 1024 weeks (19.6 years) before the photos: with them 1024 weeks later,
// 20 of 20 photos would be enclosed. ..." with what the user can do about it.
std::string WeekRolloverHintText(const WeekRolloverHint& hint);

}  // namespace viva
