#include "run/clock_finder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace viva {
namespace {

std::vector<TrackPoint> PointsEvery(int64_t first, int64_t last, int64_t step) {
  std::vector<TrackPoint> points;
  for (int64_t t = first; t <= last; t += step) {
    TrackPoint point;
    point.time = static_cast<uint32_t>(t);
    points.push_back(point);
  }
  return points;
}

std::vector<TrackPoint> PointsAt(std::initializer_list<uint32_t> times) {
  std::vector<TrackPoint> points;
  for (const uint32_t t : times) {
    TrackPoint point;
    point.time = t;
    points.push_back(point);
  }
  return points;
}

// Three blocks of points every 10 s with 9000-second gaps between them. Covered stretches:
// [1000000, 1001300], [1009700, 1011300], [1019700, 1021000].
std::vector<TrackPoint> TrackWithGaps() {
  std::vector<TrackPoint> points = PointsEvery(1000000, 1001000, 10);
  for (const TrackPoint& p : PointsEvery(1010000, 1011000, 10)) points.push_back(p);
  for (const TrackPoint& p : PointsEvery(1020000, 1021000, 10)) points.push_back(p);
  return points;
}

// True UTC times of five photos: the first at the first point, the second at the last one, the
// others inside the blocks (3, 5 and 3 seconds from the nearest point).
const std::vector<int64_t> kTrueTimes = {1000000, 1021000, 1010503, 1000505, 1020207};

std::vector<int64_t> CameraTimes(const std::vector<int64_t>& truth, int32_t deviation) {
  std::vector<int64_t> camera;
  for (const int64_t t : truth) camera.push_back(t + deviation);
  return camera;
}

TEST(CoveredStretchesTest, JoinsPairsWithinTheMatchWindowAndSkipsPairsOutOfOrder) {
  const struct {
    const char* name;
    std::vector<TrackPoint> points;
    std::vector<std::pair<int64_t, int64_t>> expected;
  } cases[] = {
      {"gaps", PointsAt({0, 100, 1000, 1000, 2000}), {{0, 400}, {700, 1300}, {1700, 2000}}},
      {"gap of 601 s is covered whole", PointsAt({5000, 5601}), {{5000, 5601}}},
      {"gap of 602 s leaves its middle second", PointsAt({5000, 5602}), {{5000, 5300}, {5302, 5602}}},
      {"pair out of order", PointsAt({500, 100, 200}), {{100, 200}}},
      {"single point", PointsAt({500}), {}},
      // Two files merged: the second starts before the first ends; its pieces come out of order.
      {"pieces out of order are ordered, then joined",
       PointsAt({3000, 3100, 5000, 100, 200, 3050, 3200}),
       {{100, 500}, {2750, 3400}, {4700, 5000}}},
      {"a later piece reaching into an earlier stretch", PointsAt({1000, 1100, 900, 1050}),
       {{900, 1100}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::vector<CoveredStretch> stretches = CoveredStretches(row.points);
    ASSERT_EQ(stretches.size(), row.expected.size());
    for (size_t i = 0; i < stretches.size(); ++i) {
      EXPECT_EQ(stretches[i].first, row.expected[i].first);
      EXPECT_EQ(stretches[i].last, row.expected[i].second);
    }
  }
}

// The times of a track whose points are `times`, kSegmentBreak where a new segment begins.
PointTimes TimesWithBreaks(const std::vector<double>& times) {
  return [&times](const std::function<bool(double)>& visit) {
    for (const double t : times) {
      if (!visit(t)) return false;
    }
    return true;
  };
}

// A run places a photo within its gap (--max-gap) of a point and never across a segment break;
// the stretches are those the run's walks cover.
TEST(CoveredStretchesTest, TheRunsGapAndSegmentBreaksBoundTheStretches) {
  constexpr double kBreak = kSegmentBreak;
  const struct {
    const char* name;
    std::vector<double> times;
    uint32_t gap;
    std::vector<std::pair<int64_t, int64_t>> expected;
  } cases[] = {
      {"gap of 60 s", {0, 100, 1000}, 60, {{0, 160}, {940, 1000}}},
      {"gap of 60 s, a pair of 121 s covered whole", {5000, 5121}, 60, {{5000, 5121}}},
      {"gap of 60 s, a pair of 122 s leaves its middle second", {5000, 5122}, 60,
       {{5000, 5060}, {5062, 5122}}},
      {"gap of 900 s", {0, 100, 1000, 3000}, 900, {{0, 1900}, {2100, 3000}}},
      {"gap of 0 s: the points alone", {0, 10, 20}, 0, {{0, 0}, {10, 10}, {20, 20}}},
      {"a break 100 s long is not bridged", {0, 10, kBreak, 110, 120}, 300, {{0, 10}, {110, 120}}},
      {"a long break is not bridged near its ends", {0, 10, kBreak, 2000, 2010}, 300,
       {{0, 10}, {2000, 2010}}},
      {"a break at the start and a one-point segment", {kBreak, 0, 10, kBreak, 500, kBreak, 900, 910},
       300, {{0, 10}, {900, 910}}},
      {"segments that overlap", {1000, 1100, kBreak, 1050, 1300}, 300, {{1000, 1300}}},
      {"segments out of order", {3000, 3100, kBreak, 100, 200}, 300, {{100, 200}, {3000, 3100}}},
      // A GPX point may hold a fraction of a second; photos are dated to the whole second.
      {"fractional times: the whole seconds between them", {0.5, 10.5}, 300, {{1, 10}}},
      {"fractional times beyond the gap", {0.5, 1000.5}, 300, {{1, 300}, {701, 1000}}},
      {"fractional times within one second", {7.2, 7.8}, 300, {}},
      {"fractional times and a gap of 0 s", {0.5, 10.5}, 0, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::vector<CoveredStretch> stretches =
        CoveredStretches(TimesWithBreaks(row.times), row.gap);
    ASSERT_EQ(stretches.size(), row.expected.size());
    for (size_t i = 0; i < stretches.size(); ++i) {
      EXPECT_EQ(stretches[i].first, row.expected[i].first);
      EXPECT_EQ(stretches[i].last, row.expected[i].second);
    }
  }
}

// The three blocks of TrackWithGaps as three segments, and a sixth photo 200 s after the first
// block's end: inside the match window of its last point, but in the break before the second
// block, where a run never places it. The two photos at the track's ends pin the deviation.
TEST(FindClockTest, APhotoInASegmentBreakIsNotCountedAsPlaced) {
  std::vector<double> times;
  for (const std::vector<TrackPoint>& block :
       {PointsEvery(1000000, 1001000, 10), PointsEvery(1010000, 1011000, 10),
        PointsEvery(1020000, 1021000, 10)}) {
    times.push_back(kSegmentBreak);
    for (const TrackPoint& point : block) times.push_back(point.time);
  }
  std::vector<int64_t> truth = kTrueTimes;
  truth.push_back(1001200);
  const ClockFinding finding = FindClock(CameraTimes(truth, 754), TimesWithBreaks(times), 300);
  EXPECT_EQ(finding.photos, 6);
  ASSERT_FALSE(finding.ranges.empty());
  EXPECT_EQ(finding.ranges.front().lower, 754);
  EXPECT_EQ(finding.ranges.front().upper, 754);
  EXPECT_EQ(finding.ranges.front().enclosed, 5);
  EXPECT_EQ(finding.ranges.front().median_distance, 3);  // distances 0, 0, 3, 5, 3
}

TEST(FindClockTest, FindsAKnownDeviationToTheSecondOnATrackWithGaps) {
  const struct {
    int32_t deviation;
    const char* text;
  } cases[] = {{754, "+0:12:34"}, {-3723, "-1:02:03"}, {45296, "+12:34:56"}, {0, "+0:00:00"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const ClockFinding finding =
        FindClock(CameraTimes(kTrueTimes, row.deviation), TrackWithGaps());
    EXPECT_EQ(finding.photos, 5);
    ASSERT_FALSE(finding.ranges.empty());
    const ClockRange& best = finding.ranges.front();
    EXPECT_EQ(best.lower, row.deviation);
    EXPECT_EQ(best.upper, row.deviation);
    EXPECT_EQ(best.middle, row.deviation);
    EXPECT_EQ(ClockText(best.middle), row.text);
    EXPECT_EQ(best.enclosed, 5);
    EXPECT_EQ(best.median_distance, 3);  // distances 0, 0, 3, 5, 3
    EXPECT_FALSE(finding.undecidable);
  }
}

TEST(FindClockTest, ATrackWithoutGapsCannotDecide) {
  // Points every 5 s for a whole day; the photos lie well inside it.
  const std::vector<TrackPoint> track = PointsEvery(1000000, 1086400, 5);
  const std::vector<int64_t> truth = {1030000, 1035000, 1040000, 1045000, 1050000};
  const ClockFinding finding = FindClock(CameraTimes(truth, 100), track);
  ASSERT_FALSE(finding.ranges.empty());
  EXPECT_TRUE(finding.undecidable);
  // Every photo stays on the track from d = 1050000 - 1086400 to d = 1030000 - 1000000.
  EXPECT_EQ(finding.ranges.front().lower, 100 + 1050000 - 1086400);
  EXPECT_EQ(finding.ranges.front().upper, 100 + 1030000 - 1000000);
  EXPECT_EQ(finding.ranges.front().enclosed, 5);
}

TEST(FindClockTest, PhotosOfTwoCamerasGiveOneRangeEach) {
  std::vector<int64_t> photos = CameraTimes(kTrueTimes, 754);
  // The second camera ran 1:02:03 behind; four photos, two of them pinned at the track's ends.
  for (const int64_t t : CameraTimes({1000000, 1021000, 1010503, 1020207}, -3723)) {
    photos.push_back(t);
  }
  const ClockFinding finding = FindClock(photos, TrackWithGaps());
  ASSERT_GE(finding.ranges.size(), 2u);
  EXPECT_EQ(finding.ranges[0].middle, 754);
  EXPECT_EQ(finding.ranges[0].lower, 754);
  EXPECT_EQ(finding.ranges[0].upper, 754);
  EXPECT_EQ(finding.ranges[0].enclosed, 5);
  EXPECT_EQ(finding.ranges[1].middle, -3723);
  EXPECT_EQ(finding.ranges[1].enclosed, 4);
  EXPECT_EQ(finding.photos, 9);
}

TEST(FindClockTest, NothingToFindGivesNoRange) {
  EXPECT_TRUE(FindClock({}, TrackWithGaps()).ranges.empty());
  EXPECT_TRUE(FindClock({1000000}, PointsAt({1000000})).ranges.empty());
  // 20 hours away from the track: beyond the ±14 hours searched.
  const ClockFinding far = FindClock({1000000 + 20 * 3600}, TrackWithGaps());
  EXPECT_TRUE(far.ranges.empty());
  EXPECT_FALSE(far.undecidable);
}

TEST(FindClockTest, RangesAreLimitedToTheSearchedHours) {
  // One photo 13:59:00 after the only stretch [2000000, 2000100]: placed for d in
  // [50340 - 100, 50340], of which the search keeps up to +14:00:00.
  const ClockFinding finding = FindClock({2000000 + 50340}, PointsAt({2000000, 2000100}));
  ASSERT_EQ(finding.ranges.size(), 1u);
  EXPECT_EQ(finding.ranges[0].lower, 50240);
  EXPECT_EQ(finding.ranges[0].upper, 50340);
  const ClockFinding clipped = FindClock({2000000 + 50440}, PointsAt({2000000, 2000100}));
  ASSERT_EQ(clipped.ranges.size(), 1u);
  EXPECT_EQ(clipped.ranges[0].lower, 50340);
  EXPECT_EQ(clipped.ranges[0].upper, 50400);
}

// Twenty photos taken every 300 s from 1002000 on, over a track from 1000000 to 1010000.
std::vector<int64_t> RunTimes(int64_t error) {
  std::vector<int64_t> times;
  for (int i = 0; i < 20; ++i) times.push_back(1002000 + i * 300 + error);
  return times;
}

TEST(WholeHourCheckTest, SaysWhichWholeHourWouldEncloseClearlyMore) {
  const std::vector<TrackPoint> track = PointsEvery(1000000, 1010000, 10);
  // A zone an hour too far west puts the photos an hour late: 15 of 20 stay on the track.
  const std::optional<WholeHourHint> late = CheckWholeHours(RunTimes(3600), track);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->hours, 1);
  EXPECT_EQ(late->enclosed, 20);
  EXPECT_EQ(late->photos, 20);
  EXPECT_EQ(WholeHourHintText(*late),
            "with +1:00 more, 20 of 20 photos would be enclosed: daylight saving time?");

  const std::optional<WholeHourHint> early = CheckWholeHours(RunTimes(-7200), track);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->hours, -2);
  EXPECT_EQ(WholeHourHintText(*early),
            "with -2:00 more, 20 of 20 photos would be enclosed: another time zone?");
}

TEST(WholeHourCheckTest, StaysQuietWithoutAClearGain) {
  const std::vector<TrackPoint> track = PointsEvery(1000000, 1010000, 10);
  EXPECT_FALSE(CheckWholeHours(RunTimes(0), track).has_value()) << "all enclosed";
  // One photo of twenty off the track, one hour late: a gain of one is no clear gain.
  std::vector<int64_t> times = RunTimes(0);
  times.back() = 1010000 + 3000;
  EXPECT_FALSE(CheckWholeHours(times, track).has_value());
  // Photos far from the track whatever the hour.
  EXPECT_FALSE(CheckWholeHours({1100000, 1100300, 1100600}, track).has_value());
}

// Only the photos read with the zone move with it; the gap and the segment breaks are the run's.
TEST(WholeHourCheckTest, CountsWhatARunWithTheShiftedZoneWouldPlace) {
  const std::vector<TrackPoint> track = PointsEvery(1000000, 1010000, 10);
  // The photos 5 s from their nearest point: a gap of 4 s places none of them, whatever the hour.
  const std::vector<int64_t> late = RunTimes(3600);
  const std::vector<int64_t> late_off_points = RunTimes(3605);
  // The same points in two segments, broken between 1005000 and 1005600.
  std::vector<double> broken;
  for (const TrackPoint& point : PointsEvery(1000000, 1005000, 10)) broken.push_back(point.time);
  broken.push_back(kSegmentBreak);
  for (const TrackPoint& point : PointsEvery(1005600, 1010000, 10)) broken.push_back(point.time);
  std::vector<double> whole;
  for (const TrackPoint& point : track) whole.push_back(point.time);
  struct Row {
    const char* name;
    const std::vector<int64_t>* photos;
    std::function<bool(size_t)> read_with_zone;
    const std::vector<double>* times;
    uint32_t gap;
    std::optional<WholeHourHint> expected;
  } rows[] = {
      // Photos 0 to 14 are enclosed as they are (1005600 to 1009800).
      {"every photo read with the zone", &late, [](size_t) { return true; }, &whole, 300,
       WholeHourHint{1, 20, 20}},
      // The ten odd photos keep their times: 1, 3, ..., 13 stay on the track, 15 to 19 stay off.
      {"the odd photos read with their own offset", &late, [](size_t i) { return i % 2 == 0; },
       &whole, 300, WholeHourHint{1, 17, 20}},
      {"every photo read with its own offset", &late, [](size_t) { return false; }, &whole, 300,
       std::nullopt},
      {"a gap of 5 s", &late_off_points, [](size_t) { return true; }, &whole, 5,
       WholeHourHint{1, 20, 20}},
      {"a gap of 4 s", &late_off_points, [](size_t) { return true; }, &whole, 4, std::nullopt},
      // Photos 0 to 14 lie in the second segment as they are. An hour earlier, photos 0 to 10
      // (1002000 to 1005000) lie in the first, photo 11 (1005300) in the break, photos 12 to 19
      // (1005600 to 1007700) in the second.
      {"a segment break", &late, [](size_t) { return true; }, &broken, 300,
       WholeHourHint{1, 19, 20}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<WholeHourHint> hint = CheckWholeHours(
        row.photos->size(), [&row](size_t i) { return (*row.photos)[i]; }, row.read_with_zone,
        TimesWithBreaks(*row.times), row.gap);
    ASSERT_EQ(hint.has_value(), row.expected.has_value());
    if (!hint) continue;
    EXPECT_EQ(hint->hours, row.expected->hours);
    EXPECT_EQ(hint->enclosed, row.expected->enclosed);
    EXPECT_EQ(hint->photos, row.expected->photos);
  }
}

TEST(WholeHourCheckTest, HintTextAsTheUserReadsIt) {
  EXPECT_EQ(WholeHourHintText({1, 118, 120}),
            "with +1:00 more, 118 of 120 photos would be enclosed: daylight saving time?");
  EXPECT_EQ(WholeHourHintText({-1, 7, 9}),
            "with -1:00 more, 7 of 9 photos would be enclosed: daylight saving time?");
}

// A receiver past a GPS week-number rollover: its track lies 1024 (or 2048) weeks before the
// photos, and the check says so; a track that merely misses the photos, or already holds them,
// draws no such hint.
TEST(WeekRolloverCheckTest, SaysWhenTheTrackLiesWholeErasBeforeThePhotos) {
  // 1024 weeks, as 7168 days of 86400 seconds.
  EXPECT_EQ(kGpsWeekEraSeconds, 619315200);
  const int64_t t = 1715940000;  // 2024-05-17T10:00:00Z
  std::vector<int64_t> photos;
  for (int i = 0; i < 10; ++i) photos.push_back(t + i * 60);
  photos.push_back(t + 86400);  // a day later: on no track
  const auto photo_utc = [&photos](size_t i) { return photos[i]; };
  struct Row {
    const char* name;
    int64_t track_first;
    int eras;  // 0: no hint
    int enclosed;
  } rows[] = {
      {"one era early", t - 619315200 - 60, 1, 10},
      {"two eras early", t - 2 * 619315200 - 60, 2, 10},
      {"on time", t - 60, 0, 0},
      {"one era early and a day off", t - 619315200 - 60 - 3 * 86400, 0, 0},
      {"one era and an hour early", t - 619315200 - 3660, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<TrackPoint> track = PointsEvery(row.track_first, row.track_first + 720, 10);
    const std::optional<WeekRolloverHint> hint =
        CheckWeekRollover(photos.size(), photo_utc, TimesOf(track), 300);
    ASSERT_EQ(hint.has_value(), row.eras != 0);
    if (hint) {
      EXPECT_EQ(hint->eras, row.eras);
      EXPECT_EQ(hint->enclosed, row.enclosed);
      EXPECT_EQ(hint->photos, 11);
    }
  }
}

TEST(WeekRolloverCheckTest, HintTextAsTheUserReadsIt) {
  EXPECT_EQ(WeekRolloverHintText({1, 20, 20}),
            "the track's times lie 1024 weeks (19.6 years) before the photos: with them 1024 weeks later, "
            "20 of 20 photos would be enclosed. A GPS receiver older than a rollover of the GPS week number "
            "dates its fixes so; move the track's times 7168 days later (gpsbabel -i FORMAT -f TRACK -x "
            "track,move=+7168d -o gpx -F TRACK.gpx) and tag with that file");
  EXPECT_NE(WeekRolloverHintText({2, 3, 4}).find("2048 weeks (39.3 years)"), std::string::npos);
  EXPECT_NE(WeekRolloverHintText({2, 3, 4}).find("move=+14336d"), std::string::npos);
}

}  // namespace
}  // namespace viva
