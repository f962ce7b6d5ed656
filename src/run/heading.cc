/*
 * Decides the direction of travel in stages, each able to end with none: the speed is judged
 * first, then a course recorded at both points is used, and only without one does the bearing
 * between the positions count, checked against the neighbouring points.
 */
#include "run/heading.h"

#include <cmath>

#include "track/track_geometry.h"

namespace viva {

std::optional<double> TravelDirection(const TravelPoint* before, const TravelPoint& p0,
                                      const TravelPoint& p1, const TravelPoint* after, double f) {
  const double seconds = p1.time - p0.time;
  const double step = DistanceMetres(p0.latitude, p0.longitude, p1.latitude, p1.longitude);
  std::optional<double> speed;
  if (p0.speed && p1.speed) {
    speed = *p0.speed + (*p1.speed - *p0.speed) * f;
  } else if (seconds > 0) {
    speed = step / seconds * 3.6;
  }
  // An unknown speed (not recorded at both points, no time between them) passes here, so that
  // recorded courses can still answer.
  if (speed && *speed < kMovingKmh) return std::nullopt;

  if (p0.course && p1.course) {
    const double turn = DirectionChange(*p0.course, *p1.course);
    if (std::fabs(turn) > kSharpTurnDegrees) return std::nullopt;
    // From 350 to 20 degrees the turn is 30, so f = 0.5 gives 365, normalized to 5.
    return NormalizedDirection(*p0.course + turn * f);
  }
  if (!speed || step < kShortestStepMetres) return std::nullopt;

  // The directions into the pair and out of it, where their steps are long enough to have one.
  const auto leg = [](const TravelPoint& a, const TravelPoint& b) -> std::optional<double> {
    if (DistanceMetres(a.latitude, a.longitude, b.latitude, b.longitude) < kShortestStepMetres) {
      return std::nullopt;
    }
    return BearingDegrees(a.latitude, a.longitude, b.latitude, b.longitude);
  };
  const std::optional<double> in = before ? leg(*before, p0) : std::nullopt;
  const std::optional<double> out = after ? leg(p1, *after) : std::nullopt;
  if (in && out && std::fabs(DirectionChange(*in, *out)) > kSharpTurnDegrees) return std::nullopt;
  return BearingDegrees(p0.latitude, p0.longitude, p1.latitude, p1.longitude);
}

}  // namespace viva
