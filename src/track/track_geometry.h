// Distances and bearings between two positions on the earth (a sphere of 6371 km: within a few
// metres in a kilometre, far finer than a receiver's noise for what they judge).
#pragma once

namespace viva {

// The great-circle distance in metres; across the 180th meridian the short way.
double DistanceMetres(double latitude0, double longitude0, double latitude1, double longitude1);

// The initial great-circle bearing from the first position to the second, degrees true in
// [0, 360); across the 180th meridian the short way.
double BearingDegrees(double latitude0, double longitude0, double latitude1, double longitude1);

// `degrees` brought into [0, 360).
double NormalizedDirection(double degrees);

// The signed change of direction from a to b the short way round, degrees in (-180, 180].
double DirectionChange(double a, double b);

}  // namespace viva
