// The direction of travel at a photo placed between two track points: what GPSTrack says, and
// with a camera's mounting offset GPSImgDirection. Taken from a course the track records, else
// from the two points' positions; none where the track cannot tell it.
#pragma once

#include <optional>

namespace viva {

// Below this speed a receiver stands still, and the direction it reports is noise.
constexpr double kMovingKmh = 3.6;
// Two positions closer than this give no direction: a receiver's noise is as large.
constexpr double kShortestStepMetres = 2;
// A direction that changes by more than this between the two points is not told: the photo may
// have been taken before the turn or after it.
constexpr double kSharpTurnDegrees = 60;

// A track point as the direction is judged from it.
struct TravelPoint {
  double time = 0;       // UTC seconds
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
  std::optional<double> course;  // recorded direction of travel, degrees true
  std::optional<double> speed;   // recorded speed, km/h
};

// The direction of travel, degrees true in [0, 360), at the share f (0 to 1) of the way from p0
// to p1; `before` and `after` are the points around them in their segment (null where there is
// none). None when the speed (recorded, else the step's) is below kMovingKmh or cannot be told;
// else a course recorded at both points, interpolated the short way round, unless the two differ
// by more than kSharpTurnDegrees; else the bearing from p0 to p1, when they are at least
// kShortestStepMetres apart and the directions into p0 (from `before`) and out of p1 (to
// `after`) do not differ by more than kSharpTurnDegrees. p0 and p1 may be one point (a photo
// placed at a segment's end): then only its recorded course can tell.
std::optional<double> TravelDirection(const TravelPoint* before, const TravelPoint& p0,
                                      const TravelPoint& p1, const TravelPoint* after, double f);

}  // namespace viva
