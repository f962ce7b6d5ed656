#include "track/track_geometry.h"

#include <cmath>

namespace viva {

namespace {

constexpr double kRadians = 3.14159265358979323846 / 180;
constexpr double kEarthRadiusMetres = 6371000;

}  // namespace

double DirectionChange(double a, double b) {
  double d = std::fmod(b - a, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

double NormalizedDirection(double degrees) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360;
  return d >= 360 ? 0 : d;
}

double DistanceMetres(double latitude0, double longitude0, double latitude1, double longitude1) {
  const double a = std::sin((latitude1 - latitude0) * kRadians / 2);
  const double b = std::sin(DirectionChange(longitude0, longitude1) * kRadians / 2);
  const double h = a * a + std::cos(latitude0 * kRadians) * std::cos(latitude1 * kRadians) * b * b;
  return 2 * kEarthRadiusMetres * std::asin(std::sqrt(std::fmin(1.0, h)));
}

double BearingDegrees(double latitude0, double longitude0, double latitude1, double longitude1) {
  const double phi0 = latitude0 * kRadians;
  const double phi1 = latitude1 * kRadians;
  const double lambda = DirectionChange(longitude0, longitude1) * kRadians;
  const double y = std::sin(lambda) * std::cos(phi1);
  const double x =
      std::cos(phi0) * std::sin(phi1) - std::sin(phi0) * std::cos(phi1) * std::cos(lambda);
  return NormalizedDirection(std::atan2(y, x) / kRadians);
}

}  // namespace viva
